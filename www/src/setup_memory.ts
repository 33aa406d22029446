import { toJson, type JsonValue } from "@bufbuild/protobuf";
import type { Timestamp } from "@bufbuild/protobuf/wkt";
import { LightsSchema, type Lights, type SessionInfo } from "./gen/remote_pb";
import { isEmptySetup, setupOf, type Setup } from "./setup";

// What each session ran, remembered in this browser so that a session the
// server lost in a restart can be built again. Sessions are never removed
// while a server runs, so a session whose creation time changed was made
// afresh by a restarted server.
interface Remembered {
  createdAt: string;
  setup: Setup;
  /** The lights requests this browser made, by the target the server gave them. */
  knownLights: Record<string, JsonValue>;
}

const KEY_PREFIX = "vorlo.setup.";

export class SetupMemory {
  /** Lights requests made here whose target no listing has shown yet, with the targets listed before. */
  private pendingLights: { lights: JsonValue; targetsBefore: Set<string> }[] = [];

  /** Remembers a lights request this page made; `session` is the listing from before it. */
  noteLightsRequest(lights: Lights, session: SessionInfo | undefined): void {
    this.pendingLights.push({
      lights: toJson(LightsSchema, lights),
      targetsBefore: new Set(session?.lights.map((info) => info.target)),
    });
  }

  /**
   * Takes a new listing of the page's session. Returns the setup the session
   * had before the server lost it, while there is one to offer rebuilding;
   * otherwise remembers what the session runs now.
   */
  observe(session: SessionInfo): Setup | undefined {
    const token = session.sessionToken?.token ?? "";
    const remembered = load(token);
    const knownLights = remembered?.knownLights ?? {};
    this.learnTargets(session, knownLights);
    if (
      remembered !== undefined &&
      remembered.createdAt !== stamp(session.createdAt) &&
      !isEmptySetup(remembered.setup) &&
      isEmptySetup(setupOf(session, {}))
    ) {
      return remembered.setup;
    }
    this.remember(session, knownLights);
    return undefined;
  }

  /** What the session runs now, with the lights requests this browser knows. */
  current(session: SessionInfo): Setup {
    return setupOf(session, load(session.sessionToken?.token ?? "")?.knownLights ?? {});
  }

  /** Gives up what the session had before the restart: from now on it is what runs now. */
  forget(session: SessionInfo): void {
    this.remember(session, load(session.sessionToken?.token ?? "")?.knownLights ?? {});
  }

  private remember(session: SessionInfo, knownLights: Record<string, JsonValue>): void {
    const listed = new Set(session.lights.map((info) => info.target));
    const stillListed = Object.fromEntries(Object.entries(knownLights).filter(([target]) => listed.has(target)));
    const remembered: Remembered = {
      createdAt: stamp(session.createdAt),
      setup: setupOf(session, stillListed),
      knownLights: stillListed,
    };
    localStorage.setItem(KEY_PREFIX + (session.sessionToken?.token ?? ""), JSON.stringify(remembered));
  }

  /** A target that appeared after a request was made is that request's. */
  private learnTargets(session: SessionInfo, knownLights: Record<string, JsonValue>): void {
    this.pendingLights = this.pendingLights.filter(({ lights, targetsBefore }) => {
      const target = session.lights
        .map((info) => info.target)
        .find((candidate) => !targetsBefore.has(candidate) && !(candidate in knownLights));
      if (target === undefined) {
        return true;
      }
      knownLights[target] = lights;
      return false;
    });
  }
}

function load(token: string): Remembered | undefined {
  const stored = localStorage.getItem(KEY_PREFIX + token);
  return stored === null ? undefined : (JSON.parse(stored) as Remembered);
}

function stamp(time: Timestamp | undefined): string {
  return time === undefined ? "" : `${time.seconds}.${time.nanos}`;
}
