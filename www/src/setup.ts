import { fromJson, toJson, type JsonValue } from "@bufbuild/protobuf";
import { ANALYZER_KINDS, analyzerKind, type AnalyzerKind, type Controller } from "./controller";
import { sameInput } from "./descriptors";
import { explainFailure } from "./errors";
import type { Follower } from "./follow";
import {
  LightsSchema,
  type AudioAnalyzerDescriptor,
  type AudioInputDescriptor,
  type Lights,
  type SessionInfo,
} from "./gen/remote_pb";
import { networkLightsLike } from "./lights_target";

/** What a session runs, in the terms it was asked for: enough to build it again. */
export interface Setup {
  sources: { device: string; analyzers: AnalyzerKind[] }[];
  /** Each lights connection with the device whose spectrum drives it. */
  lights: { device: string; lights: JsonValue }[];
}

export function isEmptySetup(setup: Setup): boolean {
  return setup.sources.length === 0 && setup.lights.length === 0;
}

/**
 * The setup a listed session runs. `knownLights` holds the requests this
 * browser made, by target; other network lights are read from their target.
 */
export function setupOf(session: SessionInfo, knownLights: Record<string, JsonValue>): Setup {
  return {
    sources: session.inputs.map((input) => ({
      device: input.device,
      // The listing's order means nothing; the spectrum comes first, as the page adds it.
      analyzers: ANALYZER_KINDS.filter((kind) =>
        session.analyzers.some((analyzer) => analyzerKind(analyzer) === kind && sameInput(analyzer.input, input)),
      ),
    })),
    lights: session.lights.flatMap((info) => {
      const known = knownLights[info.target];
      const lights = known === undefined ? networkLightsLike(info) : fromJson(LightsSchema, known);
      return lights === undefined ? [] : [{ device: info.analyzer?.input?.device ?? "", lights: toJson(LightsSchema, lights) }];
    }),
  };
}

export function lightsOf(entry: Setup["lights"][number]): Lights {
  return fromJson(LightsSchema, entry.lights);
}

/**
 * Builds a setup in this page's session and subscribes the page to it. The
 * inputs in `replacing` are stopped once the first new source has opened, so
 * a device that cannot open leaves them running. A source whose analysis
 * cannot start is stopped again, so nothing is left half-built; lights that
 * fail leave the sources running. Returns what went wrong, in words.
 */
export async function buildSetup(
  controller: Controller,
  follower: Follower,
  setup: Setup,
  replacing: readonly AudioInputDescriptor[] = [],
): Promise<string[]> {
  const problems: string[] = [];
  const spectralByDevice = new Map<string, AudioAnalyzerDescriptor>();
  let replaced = false;
  for (const source of setup.sources) {
    let input;
    try {
      input = await controller.addInput(source.device);
    } catch (error) {
      problems.push(explainFailure("start the sound source", error));
      continue;
    }
    if (!replaced) {
      replaced = true;
      for (const old of replacing) {
        await controller.removeInput(old).catch((error: unknown) => {
          problems.push(explainFailure("stop the previous source", error));
        });
      }
    }
    try {
      for (const kind of source.analyzers) {
        const addedAt = Date.now();
        const analyzer = await controller.addAnalyzer(kind, input);
        await follower.follow(analyzer, addedAt);
        if (kind === "spectral") {
          spectralByDevice.set(source.device, analyzer);
        }
      }
    } catch (error) {
      problems.push(`${explainFailure("start the analysis", error)} The source was stopped again.`);
      await controller.removeInput(input).catch(() => undefined);
    }
  }
  for (const entry of setup.lights) {
    const analyzer = spectralByDevice.get(entry.device);
    if (analyzer === undefined) {
      problems.push("Could not connect the lights: the spectrum they follow is not running. Start the source with its spectrum first.");
      continue;
    }
    try {
      await controller.connectLights(lightsOf(entry), analyzer);
    } catch (error) {
      problems.push(explainFailure("connect the lights", error));
    }
  }
  return problems;
}
