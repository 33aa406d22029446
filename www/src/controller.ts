import { create } from "@bufbuild/protobuf";
import type { ControllerClient } from "./clients";
import { NotJoinedYet } from "./errors";
import {
  AudioAnalyzerSchema as AnalysisAlgorithmSchema,
  BpmDetectionAudioAnalyzerSchema,
  SpectralAudioAnalyzerSchema,
} from "./gen/audio_analysis_pb";
import type {
  AudioAnalyzerDescriptor,
  AudioDevice,
  AudioInputDescriptor,
  AudioOutputDescriptor,
  Lights,
  SessionInfo,
} from "./gen/remote_pb";
import { identityHeaders, type Identity } from "./identity";

export const ANALYZER_KINDS = ["spectral", "bpm"] as const;
export type AnalyzerKind = (typeof ANALYZER_KINDS)[number];

/** The names the server gives its analyzers in their descriptors. */
const ANALYZER_NAMES: Record<AnalyzerKind, string> = {
  spectral: "SpectralAnalyzer",
  bpm: "BpmDetectionAnalyzer",
};

export function analyzerKind(descriptor: AudioAnalyzerDescriptor): AnalyzerKind | undefined {
  return ANALYZER_KINDS.find((kind) => ANALYZER_NAMES[kind] === descriptor.name);
}

// A device that hangs must not leave a button waiting for ever.
const CALL_TIMEOUT_MS = 20_000;

/** The controller calls the page makes, each in the name of this page's session and instance. */
export class Controller {
  constructor(
    private readonly client: ControllerClient,
    private readonly identity: () => Identity | undefined,
  ) {}

  async sessions(): Promise<SessionInfo[]> {
    return (await this.client.getSessions({}, { timeoutMs: CALL_TIMEOUT_MS })).sessions;
  }

  async listDevices(): Promise<AudioDevice[]> {
    return (await this.client.listAudioDevices({}, this.options())).devices;
  }

  /** Opens a capture device; "" is the server's default device. */
  async addInput(device: string): Promise<AudioInputDescriptor> {
    const { descriptor } = await this.client.addAudioInputStream({ device }, this.options());
    if (descriptor === undefined) {
      throw new Error("the server did not say which input it opened");
    }
    return descriptor;
  }

  async addAnalyzer(kind: AnalyzerKind, input: AudioInputDescriptor): Promise<AudioAnalyzerDescriptor> {
    const analyzer =
      kind === "spectral"
        ? { case: "spectral" as const, value: create(SpectralAudioAnalyzerSchema) }
        : { case: "bpm" as const, value: create(BpmDetectionAudioAnalyzerSchema) };
    const { descriptor } = await this.client.addAudioAnalyzer(
      { analyzer: create(AnalysisAlgorithmSchema, { analyzer }), inputDescriptor: input },
      this.options(),
    );
    if (descriptor === undefined) {
      throw new Error("the server did not say which analyzer it added");
    }
    return descriptor;
  }

  /** Feeds the analyzer's results into this page's viewer stream. */
  async subscribe(analyzer: AudioAnalyzerDescriptor): Promise<void> {
    await this.client.subscribeToAudioAnalyzer(
      { instanceId: { id: this.joined().instanceId }, audioAnalyzerDescriptor: analyzer },
      this.options(),
    );
  }

  async unsubscribe(analyzer: AudioAnalyzerDescriptor): Promise<void> {
    await this.client.unsubscribeFromAudioAnalyzer(
      { instanceId: { id: this.joined().instanceId }, audioAnalyzerDescriptor: analyzer },
      this.options(),
    );
  }

  /** Feeds the pixels sent to `target` into this page's viewer stream. */
  async subscribeToLights(target: string): Promise<void> {
    await this.client.subscribeToLights({ instanceId: { id: this.joined().instanceId }, target }, this.options());
  }

  async connectLights(lights: Lights, analyzer: AudioAnalyzerDescriptor): Promise<void> {
    await this.client.connectLightsToAudioAnalyzer({ lights, audioAnalyzerDescriptor: analyzer }, this.options());
  }

  async disconnectLights(target: string): Promise<void> {
    await this.client.disconnectLights({ target }, this.options());
  }

  /** Stops an input and everything built on it. */
  async removeInput(input: AudioInputDescriptor): Promise<void> {
    await this.client.removeAudioInputStream({ inputDescriptor: input }, this.options());
  }

  async removeOutput(output: AudioOutputDescriptor): Promise<void> {
    await this.client.removeAudioOutputStream({ outputDescriptor: output }, this.options());
  }

  async removeAnalyzer(analyzer: AudioAnalyzerDescriptor): Promise<void> {
    await this.client.removeAudioAnalyzer({ audioAnalyzerDescriptor: analyzer }, this.options());
  }

  private joined(): Identity {
    const identity = this.identity();
    if (identity === undefined) {
      throw new NotJoinedYet();
    }
    return identity;
  }

  private options() {
    return { headers: identityHeaders(this.joined()), timeoutMs: CALL_TIMEOUT_MS };
  }
}
