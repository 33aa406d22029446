import { ConnectError } from "@connectrpc/connect";
import type { ViewerClient } from "./clients";
import type { AudioAnalysisResult } from "./gen/audio_analysis_pb";
import type { LightsFrame, ViewerUpdate } from "./gen/remote_pb";
import { isUnreachable } from "./errors";
import { identityHeaders, saveIdentity, type Identity, type StartingIdentity } from "./identity";

export type ConnectionState = "connecting" | "connected" | "reconnecting";

/** What the viewer stream tells the rest of the page. */
export interface ViewerEvents {
  connection(state: ConnectionState, detail: string): void;
  /** The server made a new viewer record for this page: nothing feeds it yet. */
  assigned(identity: Identity): void;
  heartbeat(seq: bigint): void;
  result(result: AudioAnalysisResult): void;
  lightsFrame(frame: LightsFrame): void;
}

const FIRST_RETRY_DELAY_MS = 1_000;
const MAX_RETRY_DELAY_MS = 8_000;
// The server beats every 5 s; three missed beats mean the stream is dead even
// when the socket has not noticed yet.
const SILENCE_LIMIT_MS = 15_000;

/**
 * Keeps one viewer stream open for the life of the page: connects, passes on
 * what arrives, and reconnects with a growing delay whenever the stream ends.
 */
export async function keepViewerConnected(
  client: ViewerClient,
  starting: StartingIdentity,
  events: ViewerEvents,
): Promise<never> {
  // Known identity goes along so the server resumes this viewer instead of
  // creating a new one; a token alone joins that session as a new viewer.
  let identity = starting;
  const assigned = (given: Identity) => {
    identity = given;
    saveIdentity(given);
    events.assigned(given);
  };
  let retryDelayMs = FIRST_RETRY_DELAY_MS;
  for (;;) {
    const { receivedUpdates, reason } = await followStream(client, identity, { ...events, assigned });
    if (receivedUpdates) {
      retryDelayMs = FIRST_RETRY_DELAY_MS;
    }
    events.connection("reconnecting", `${reason}; trying again in ${retryDelayMs / 1000} s`);
    await sleep(retryDelayMs);
    retryDelayMs = Math.min(retryDelayMs * 2, MAX_RETRY_DELAY_MS);
  }
}

interface StreamOutcome {
  receivedUpdates: boolean;
  reason: string;
}

/** Runs one Connect stream until it ends, fails or falls silent. */
async function followStream(
  client: ViewerClient,
  identity: StartingIdentity,
  events: ViewerEvents,
): Promise<StreamOutcome> {
  const abort = new AbortController();
  let watchdog = setTimeout(() => abort.abort(), SILENCE_LIMIT_MS);
  let receivedUpdates = false;
  try {
    const stream = client.connect(
      {},
      {
        headers: identityHeaders(identity),
        signal: abort.signal,
        // A status among the headers means the call failed before any message.
        onHeader: (headers) => {
          if (!headers.has("grpc-status")) {
            events.connection("connected", "receiving from the light server");
          }
        },
      },
    );
    for await (const update of stream) {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => abort.abort(), SILENCE_LIMIT_MS);
      receivedUpdates = true;
      dispatch(update, events);
    }
    return { receivedUpdates, reason: "the server ended the stream" };
  } catch (error) {
    const failure = ConnectError.from(error);
    let reason = failure.rawMessage;
    if (abort.signal.aborted) {
      reason = `nothing heard for ${SILENCE_LIMIT_MS / 1000} s`;
    } else if (isUnreachable(failure)) {
      reason = "the light server does not answer";
    }
    return { receivedUpdates, reason };
  } finally {
    clearTimeout(watchdog);
  }
}

function dispatch(update: ViewerUpdate, events: ViewerEvents): void {
  switch (update.update.case) {
    case "assignment": {
      const { sessionToken, instanceId } = update.update.value;
      events.assigned({ sessionToken: sessionToken?.token ?? "", instanceId: instanceId?.id ?? "" });
      break;
    }
    case "heartbeat":
      events.heartbeat(update.update.value.seq);
      break;
    case "analysisResult":
      events.result(update.update.value);
      break;
    case "lightsFrame":
      events.lightsFrame(update.update.value);
      break;
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
