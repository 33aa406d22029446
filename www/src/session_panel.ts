import type { Controller } from "./controller";
import { byTestId, element, showError, showRows, type Row } from "./dom";
import { explainFailure } from "./errors";
import type { SessionInfo } from "./gen/remote_pb";
import { joinLink, type Identity } from "./identity";
import type { SessionListing } from "./session_watch";

/** Who this page is, who else watches, the link that lets another device join, and stopping everything. */
export class SessionPanel {
  private readonly token = byTestId("session-token");
  private readonly instance = byTestId("instance-id");
  private readonly heartbeat = byTestId("heartbeat-seq");
  private readonly viewers = byTestId("viewer-count");
  private readonly link = byTestId<HTMLAnchorElement>("share-link");
  private readonly copy = byTestId<HTMLButtonElement>("copy-link");
  private readonly stopAll = byTestId<HTMLButtonElement>("stop-all");
  private readonly error = byTestId("session-error");
  private readonly othersBox = byTestId("other-sessions-box");
  private readonly others = byTestId("other-sessions");
  private readonly otherRows = new Map<string, OtherSessionRow>();
  private session: SessionInfo | undefined;

  constructor(
    private readonly controller: Controller,
    private readonly changed: () => Promise<void>,
  ) {
    this.copy.addEventListener("click", async () => {
      try {
        await navigator.clipboard.writeText(this.link.href);
        this.copy.textContent = "Copied";
      } catch {
        // Pages over plain http on another host may not write the clipboard: select the link instead.
        getSelection()?.selectAllChildren(this.link);
        this.copy.textContent = "Selected: copy it";
      }
      setTimeout(() => (this.copy.textContent = "Copy link"), 2_000);
    });
    this.stopAll.addEventListener("click", () => void this.stopEverything());
  }

  showIdentity(identity: Identity): void {
    this.token.textContent = identity.sessionToken;
    this.instance.textContent = identity.instanceId;
    const link = joinLink(identity.sessionToken);
    this.link.href = link;
    this.link.textContent = link;
  }

  showHeartbeat(seq: bigint): void {
    this.heartbeat.textContent = seq.toString();
  }

  /** A problem with how the page joined, in words. */
  showProblem(problem: string): void {
    showError(this.error, problem);
  }

  showListing({ own, others }: SessionListing): void {
    this.session = own;
    const count = own?.viewers.length ?? 0;
    this.viewers.textContent = count === 1 ? "this page only" : `${count} pages`;
    const running = own !== undefined && (own.inputs.length > 0 || own.lights.length > 0 || own.outputs.length > 0);
    this.stopAll.disabled = !running;
    showRows(this.others, this.otherRows, others, (session) => session.sessionToken?.token ?? "", (session) =>
      new OtherSessionRow(session.sessionToken?.token ?? ""),
    );
    this.othersBox.hidden = others.length === 0;
  }

  /** Stops every input (which takes its analyzers, outputs and lights along), then whatever is left. */
  private async stopEverything(): Promise<void> {
    const session = this.session;
    if (session === undefined) {
      return;
    }
    this.stopAll.disabled = true;
    showError(this.error, undefined);
    try {
      for (const input of session.inputs) {
        await this.controller.removeInput(input);
      }
      await this.changed();
      const left = this.session;
      for (const lights of left?.lights ?? []) {
        await this.controller.disconnectLights(lights.target);
      }
      for (const output of left?.outputs ?? []) {
        await this.controller.removeOutput(output);
      }
    } catch (error) {
      showError(this.error, explainFailure("stop everything", error));
    } finally {
      await this.changed();
    }
  }
}

/** Another session with something running, to watch instead of this one. */
class OtherSessionRow implements Row<SessionInfo> {
  readonly root: HTMLElement;
  private readonly summary = element("span");

  constructor(token: string) {
    this.root = element(
      "li",
      { class: "item-head" },
      this.summary,
      element("a", { href: joinLink(token), class: "button quiet", "data-testid": "join-session" }, `Watch ${token}`),
    );
  }

  update(session: SessionInfo): void {
    const parts = [
      plural(session.inputs.length, "source"),
      plural(session.lights.length, "light connection"),
      plural(session.viewers.length, "page"),
    ];
    this.summary.textContent = `${session.sessionToken?.token ?? ""}: ${parts.join(", ")}`;
  }
}

function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}
