import { ConnectError } from "@connectrpc/connect";
import type { ViewerClient } from "./clients";
import type { ViewerUpdate } from "./gen/remote_pb";
import { identityHeaders, loadIdentity, saveIdentity } from "./identity";
import type { ViewerView } from "./view";

const FIRST_RETRY_DELAY_MS = 1_000;
const MAX_RETRY_DELAY_MS = 16_000;
// The server beats every 5 s; three missed beats mean the stream is dead even
// when the socket has not noticed yet.
const SILENCE_LIMIT_MS = 15_000;

/**
 * Keeps one viewer stream open for the life of the page: connects, shows what
 * arrives, and reconnects with a growing delay whenever the stream ends.
 */
export async function keepViewerConnected(client: ViewerClient, view: ViewerView): Promise<never> {
  let retryDelayMs = FIRST_RETRY_DELAY_MS;
  for (;;) {
    const { receivedUpdates, reason } = await followStream(client, view);
    if (receivedUpdates) {
      retryDelayMs = FIRST_RETRY_DELAY_MS;
    }
    view.showStatus("waiting", `${reason}; reconnecting in ${retryDelayMs / 1000} s`);
    await sleep(retryDelayMs);
    retryDelayMs = Math.min(retryDelayMs * 2, MAX_RETRY_DELAY_MS);
  }
}

interface StreamOutcome {
  receivedUpdates: boolean;
  reason: string;
}

/** Runs one Connect stream until it ends, fails or falls silent. */
async function followStream(client: ViewerClient, view: ViewerView): Promise<StreamOutcome> {
  view.showStatus("connecting");
  const abort = new AbortController();
  let watchdog = setTimeout(() => abort.abort(), SILENCE_LIMIT_MS);
  let receivedUpdates = false;
  try {
    // Known identity goes along so the server resumes this viewer instead of
    // creating a new one; without it the server assigns a fresh session.
    const stream = client.connect(
      {},
      {
        headers: identityHeaders(loadIdentity()),
        signal: abort.signal,
        // A status among the headers means the call failed before any message.
        onHeader: (headers) => {
          if (!headers.has("grpc-status")) {
            view.showStatus("connected");
          }
        },
      },
    );
    for await (const update of stream) {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => abort.abort(), SILENCE_LIMIT_MS);
      receivedUpdates = true;
      show(update, view);
    }
    return { receivedUpdates, reason: "stream ended" };
  } catch (error) {
    const reason = abort.signal.aborted
      ? `no update for ${SILENCE_LIMIT_MS / 1000} s`
      : ConnectError.from(error).message;
    return { receivedUpdates, reason };
  } finally {
    clearTimeout(watchdog);
  }
}

function show(update: ViewerUpdate, view: ViewerView): void {
  switch (update.update.case) {
    case "assignment": {
      const { sessionToken, instanceId } = update.update.value;
      const identity = { sessionToken: sessionToken?.token ?? "", instanceId: instanceId?.id ?? "" };
      saveIdentity(identity);
      view.showIdentity(identity);
      break;
    }
    case "heartbeat":
      view.showHeartbeat(update.update.value.seq);
      break;
    case "analysisResult":
      view.showResult(update.update.value);
      break;
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
