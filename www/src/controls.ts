import { create, fromJsonString, toJsonString } from "@bufbuild/protobuf";
import { Code, ConnectError } from "@connectrpc/connect";
import type { ControllerClient } from "./clients";
import {
  AudioAnalyzerSchema as AnalysisAlgorithmSchema,
  BpmDetectionAudioAnalyzerSchema,
  SpectralAudioAnalyzerSchema,
} from "./gen/audio_analysis_pb";
import {
  AudioInputDescriptorSchema,
  type AudioAnalyzerDescriptor,
  type AudioInputDescriptor,
} from "./gen/remote_pb";
import { byTestId } from "./dom";
import { identityHeaders, loadIdentity } from "./identity";

// The input a previous run added to this tab's session: the server refuses a
// second input on the same device without telling its descriptor again.
const INPUT_DESCRIPTOR_KEY = "vorlo.input-descriptor";

type Report = (line: string, failed?: boolean) => void;

/** Wires the "Start analysis" button: sets up audio for this page's own session. */
export function setUpControls(client: ControllerClient): void {
  const button = byTestId<HTMLButtonElement>("start-analysis");
  const log = byTestId("control-log");
  const report: Report = (line, failed = false) => {
    const item = document.createElement("li");
    item.textContent = line;
    item.classList.toggle("failed", failed);
    log.append(item);
  };
  button.addEventListener("click", async () => {
    button.disabled = true;
    log.replaceChildren();
    try {
      await startAnalysis(client, report);
    } finally {
      button.disabled = false;
    }
  });
}

/**
 * Opens the default capture device, puts a spectral and a BPM analyzer on it
 * and subscribes this viewer to each analyzer that was newly added. Stops at
 * the first call that fails.
 */
async function startAnalysis(client: ControllerClient, report: Report): Promise<void> {
  const identity = loadIdentity();
  if (identity === undefined) {
    report("no session yet: wait for the connection", true);
    return;
  }
  const options = { headers: identityHeaders(identity) };

  const input = await addInput(client, options, report);
  if (input === undefined) {
    return;
  }
  const algorithms = [
    { label: "spectral analyzer", analyzer: { case: "spectral" as const, value: create(SpectralAudioAnalyzerSchema) } },
    { label: "BPM analyzer", analyzer: { case: "bpm" as const, value: create(BpmDetectionAudioAnalyzerSchema) } },
  ];
  for (const { label, analyzer } of algorithms) {
    let descriptor: AudioAnalyzerDescriptor | undefined;
    try {
      const response = await client.addAudioAnalyzer(
        { analyzer: create(AnalysisAlgorithmSchema, { analyzer }), inputDescriptor: input },
        options,
      );
      descriptor = response.descriptor;
    } catch (error) {
      const failure = ConnectError.from(error);
      if (failure.code === Code.AlreadyExists) {
        // Already added earlier, and this page subscribed to it then.
        report(`${label}: already running`);
        continue;
      }
      report(`add ${label} failed: ${failure.message}`, true);
      return;
    }
    report(`added ${label} ${descriptor?.name ?? ""}`);
    try {
      await client.subscribeToAudioAnalyzer(
        { instanceId: { id: identity.instanceId }, audioAnalyzerDescriptor: descriptor },
        options,
      );
    } catch (error) {
      report(`subscribe to ${label} failed: ${ConnectError.from(error).message}`, true);
      return;
    }
    report(`subscribed to ${label}`);
  }
}

async function addInput(
  client: ControllerClient,
  options: { headers: Record<string, string> },
  report: Report,
): Promise<AudioInputDescriptor | undefined> {
  try {
    const { descriptor } = await client.addAudioInputStream({}, options);
    if (descriptor === undefined) {
      report("add input stream failed: the answer names no input", true);
      return undefined;
    }
    sessionStorage.setItem(INPUT_DESCRIPTOR_KEY, toJsonString(AudioInputDescriptorSchema, descriptor));
    report(`added input ${renderInput(descriptor)}`);
    return descriptor;
  } catch (error) {
    const failure = ConnectError.from(error);
    const remembered = sessionStorage.getItem(INPUT_DESCRIPTOR_KEY);
    if (failure.code === Code.AlreadyExists && remembered !== null) {
      const descriptor = fromJsonString(AudioInputDescriptorSchema, remembered);
      report(`input ${renderInput(descriptor)}: already running`);
      return descriptor;
    }
    report(`add input stream failed: ${failure.message}`, true);
    return undefined;
  }
}

function renderInput({ backend, host, device }: AudioInputDescriptor): string {
  return `[INPUT,${backend},${host},${device}]`;
}
