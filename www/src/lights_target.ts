import { create } from "@bufbuild/protobuf";
import { LightsSchema, NetworkLights_Protocol, type Lights, type LightsInfo } from "./gen/remote_pb";

// The server names a lights connection by its target:
// "serial:/dev/ttyUSB0", "ddp:10.0.0.7:4048", "e131:10.0.0.7:5568/1".
const NETWORK_TARGET = /^(ddp|e131):(.*):(\d+)(?:\/(\d+))?$/;
const SERIAL_TARGET = /^serial:(.+)$/;

/** The target in words: "DDP to 10.0.0.7, port 4048". */
export function describeTarget(target: string): string {
  const network = target.match(NETWORK_TARGET);
  if (network !== null) {
    const [, protocol, host, port, universe] = network;
    const where = `${host === "" ? "multicast" : host}, port ${port}`;
    return protocol === "ddp" ? `DDP to ${where}` : `E1.31 to ${where}, from universe ${universe ?? "1"}`;
  }
  const serial = target.match(SERIAL_TARGET);
  return serial !== null ? `Serial controller on ${serial[1]}` : target;
}

/**
 * The request that makes a network lights connection like the one listed;
 * undefined for serial ones, whose strip wiring the listing does not tell.
 */
export function networkLightsLike(info: LightsInfo): Lights | undefined {
  const network = info.target.match(NETWORK_TARGET);
  if (network === null) {
    return undefined;
  }
  const [, protocol, host, port, universe] = network;
  return create(LightsSchema, {
    network: {
      protocol: protocol === "ddp" ? NetworkLights_Protocol.DDP : NetworkLights_Protocol.E131,
      host,
      port: Number(port),
      pixelCount: info.pixelCount,
      universe: universe === undefined ? 0 : Number(universe),
    },
    effect: info.effect,
  });
}
