import type { AudioAnalyzerDescriptor, AudioDevice, AudioInputDescriptor, SessionInfo } from "./gen/remote_pb";

// Descriptors are compared field by field on the server; these keys do the
// same for the page's sets and maps.

export function inputKey(input: AudioInputDescriptor | undefined): string {
  return input === undefined ? "" : JSON.stringify([input.backend, input.host, input.device]);
}

export function analyzerKey(analyzer: AudioAnalyzerDescriptor): string {
  return JSON.stringify([analyzer.name, inputKey(analyzer.input)]);
}

export function sameInput(a: AudioInputDescriptor | undefined, b: AudioInputDescriptor | undefined): boolean {
  return inputKey(a) === inputKey(b);
}

/** What a person calls the device behind an input: its description when the server listed it. */
export function inputName(input: AudioInputDescriptor | undefined, devices: readonly AudioDevice[]): string {
  return input === undefined ? "an unknown input" : deviceLabel(input.device, devices);
}

/** What a person calls the device with this name. */
export function deviceLabel(name: string, devices: readonly AudioDevice[]): string {
  const device = devices.find((candidate) => candidate.name === name);
  if (device !== undefined) {
    return deviceName(device);
  }
  return name === "" || name === "default" ? "the default capture device" : name;
}

function deviceName(device: AudioDevice): string {
  const description = device.description === "" ? device.name : device.description;
  return device.isMonitor ? `What this machine plays (${description})` : description;
}

/** Why an input of the session ended on its own, or undefined while it captures. */
export function whyInputStopped(session: SessionInfo | undefined, input: AudioInputDescriptor): string | undefined {
  const stopped = session?.stopped.find(({ node }) => node.case === "input" && sameInput(node.value, input));
  return stopped === undefined ? undefined : stopped.reason === "" ? "no reason given" : stopped.reason;
}
