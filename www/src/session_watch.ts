import type { Controller } from "./controller";
import type { SessionInfo } from "./gen/remote_pb";

/** One reading of the server's session listing, as far as this page cares. */
export interface SessionListing {
  /** The page's own session; undefined until the page has joined one, or when the server no longer lists it. */
  own: SessionInfo | undefined;
  /** Other sessions that have something running. */
  others: SessionInfo[];
  /** When the request for this reading left (Date.now()). */
  askedAt: number;
}

type Listener = (listing: SessionListing) => void;

// Often enough that a lights connection is seen going from starting to
// running, seldom enough to stay out of the server's way.
const POLL_INTERVAL_MS = 2_000;

/**
 * Reads the session listing every few seconds, and at once after a change;
 * the page shows what runs from it. Readings never overlap, and a reading
 * asked for while one is on its way is taken right after it.
 */
export class SessionWatch {
  private readonly listeners: Listener[] = [];
  private inFlight: Promise<void> | undefined;
  private queued: Promise<void> | undefined;

  constructor(
    private readonly controller: Controller,
    private readonly ownToken: () => string | undefined,
  ) {}

  onListing(listener: Listener): void {
    this.listeners.push(listener);
  }

  start(): void {
    setInterval(() => {
      if (!document.hidden) {
        void this.refresh();
      }
    }, POLL_INTERVAL_MS);
    document.addEventListener("visibilitychange", () => {
      if (!document.hidden) {
        void this.refresh();
      }
    });
  }

  /** Resolves once a reading that started after this call has been handed out. */
  refresh(): Promise<void> {
    if (this.inFlight === undefined) {
      this.inFlight = this.read().finally(() => {
        this.inFlight = undefined;
      });
      return this.inFlight;
    }
    // The reading on its way may have left before the change: one more follows it.
    this.queued ??= this.inFlight.then(() => {
      this.queued = undefined;
      return this.refresh();
    });
    return this.queued;
  }

  private async read(): Promise<void> {
    const askedAt = Date.now();
    let sessions: SessionInfo[];
    try {
      sessions = await this.controller.sessions();
    } catch {
      // The connection indicator already tells when the server is away.
      return;
    }
    const token = this.ownToken();
    const listing: SessionListing = {
      own: sessions.find((session) => session.sessionToken?.token === token),
      others: sessions.filter(
        (session) => session.sessionToken?.token !== token && (session.inputs.length > 0 || session.lights.length > 0),
      ),
      askedAt,
    };
    for (const listener of this.listeners) {
      listener(listing);
    }
  }
}
