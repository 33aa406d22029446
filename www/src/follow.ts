import { fromJson, toJson, type JsonValue } from "@bufbuild/protobuf";
import { ANALYZER_KINDS, analyzerKind, type AnalyzerKind, type Controller } from "./controller";
import { analyzerKey } from "./descriptors";
import { explainFailure, isUnimplemented } from "./errors";
import { AudioAnalyzerDescriptorSchema, type AudioAnalyzerDescriptor } from "./gen/remote_pb";
import type { SessionListing } from "./session_watch";

// What this page's viewer is subscribed to. Kept with the identity: a reload
// resumes the same viewer, whose subscriptions live on in the server.
const STORAGE_KEY = "vorlo.subscriptions";

interface Subscription {
  /** When it was made (Date.now()): a listing asked for before then cannot show it. */
  since: number;
  kind?: AnalyzerKind;
  analyzer?: JsonValue;
}

export interface FollowProblems {
  /** A subscription failed; `message` says why in words, undefined clears it. */
  analyzers(message: string | undefined): void;
  /** The server sends no light frames, so there is no preview. */
  previewUnavailable(): void;
}

/**
 * Subscribes this page to what its session runs, once each: one spectral and
 * one BPM analyzer (results do not say where they come from, so a second one
 * of a kind would mix two sources in one picture) and every lights
 * connection's pixels. Every call goes through one queue, so nothing is
 * subscribed twice.
 */
export class Follower {
  private readonly subscribed: Map<string, Subscription>;
  private queue: Promise<void> = Promise.resolve();
  private lightsPreview = true;

  constructor(
    private readonly controller: Controller,
    private readonly problems: FollowProblems,
  ) {
    this.subscribed = new Map(JSON.parse(sessionStorage.getItem(STORAGE_KEY) ?? "[]") as [string, Subscription][]);
  }

  /** The server made a new viewer record for this page: nothing feeds it. */
  forgetAll(): void {
    this.subscribed.clear();
    this.save();
  }

  /**
   * Follows an analyzer this page added at `addedAt` (Date.now() before the
   * call), instead of the one of its kind followed so far. A subscription to
   * the same descriptor from before then went away with the analyzer it fed.
   */
  follow(analyzer: AudioAnalyzerDescriptor, addedAt: number): Promise<void> {
    return this.enqueue(async () => {
      const kind = analyzerKind(analyzer);
      const key = analyzerSubscriptionKey(analyzer);
      for (const [followedKey, { kind: followedKind, analyzer: followed }] of this.subscribed) {
        if (followedKind === kind && followed !== undefined && followedKey !== key) {
          this.subscribed.delete(followedKey);
          // It may be gone already, which ended the subscription with it.
          await this.controller.unsubscribe(fromJson(AudioAnalyzerDescriptorSchema, followed)).catch(() => undefined);
        }
      }
      this.save();
      if ((this.subscribed.get(key)?.since ?? -Infinity) < addedAt) {
        await this.subscribeAnalyzer(analyzer);
      }
    });
  }

  sync(listing: SessionListing): Promise<void> {
    return this.enqueue(() => this.syncNow(listing));
  }

  private async syncNow({ own, askedAt }: SessionListing): Promise<void> {
    if (own === undefined) {
      return;
    }
    const present = new Set([
      ...own.analyzers.map(analyzerSubscriptionKey),
      ...own.lights.map((lights) => lightsSubscriptionKey(lights.target)),
    ]);
    // Whatever left the session took its subscriptions with it.
    for (const [key, { since }] of this.subscribed) {
      if (!present.has(key) && since < askedAt) {
        this.subscribed.delete(key);
      }
    }
    this.save();
    for (const kind of ANALYZER_KINDS) {
      const candidate = own.analyzers.find((analyzer) => analyzerKind(analyzer) === kind);
      const following = [...this.subscribed.values()].some((subscription) => subscription.kind === kind);
      if (candidate !== undefined && !following) {
        await this.subscribeAnalyzer(candidate);
      }
    }
    for (const { target } of own.lights) {
      if (this.lightsPreview && !this.subscribed.has(lightsSubscriptionKey(target))) {
        await this.subscribeLights(target);
      }
    }
  }

  private async subscribeAnalyzer(analyzer: AudioAnalyzerDescriptor): Promise<void> {
    try {
      await this.controller.subscribe(analyzer);
      this.subscribed.set(analyzerSubscriptionKey(analyzer), {
        since: Date.now(),
        kind: analyzerKind(analyzer),
        analyzer: toJson(AudioAnalyzerDescriptorSchema, analyzer),
      });
      this.save();
      this.problems.analyzers(undefined);
    } catch (error) {
      this.problems.analyzers(explainFailure("show this session's sound", error));
    }
  }

  private async subscribeLights(target: string): Promise<void> {
    try {
      await this.controller.subscribeToLights(target);
      this.subscribed.set(lightsSubscriptionKey(target), { since: Date.now() });
      this.save();
    } catch (error) {
      if (isUnimplemented(error)) {
        this.lightsPreview = false;
        this.problems.previewUnavailable();
      }
      // Anything else (the lights went away meanwhile) is tried again with the next listing.
    }
  }

  private save(): void {
    sessionStorage.setItem(STORAGE_KEY, JSON.stringify([...this.subscribed]));
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(work, work);
    return this.queue;
  }
}

function analyzerSubscriptionKey(analyzer: AudioAnalyzerDescriptor): string {
  return `analyzer:${analyzerKey(analyzer)}`;
}

function lightsSubscriptionKey(target: string): string {
  return `lights:${target}`;
}
