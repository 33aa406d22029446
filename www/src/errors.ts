import { Code, ConnectError } from "@connectrpc/connect";

/** Thrown by calls made before the server has told the page its session. */
export class NotJoinedYet extends Error {
  constructor() {
    super("the page has no session yet");
  }
}

// The server's refusals are fixed texts; each gets what it means for the
// person at the page and what they can do about it.
const BY_MESSAGE: [RegExp, (match: RegExpMatchArray) => string][] = [
  [/^session .* does not exist$/, () => "this session no longer exists on the server. Reload the page to start a new one."],
  [
    /^failed to (create|start) input stream$/,
    () =>
      "the server could not open that capture device. Check that it is plugged in and not held by another program, or pick another device.",
  ],
  [
    /^audio device did not answer$/,
    () => "the capture device did not answer in time; its sound server may hang. Try again, or pick another device.",
  ],
  [
    /^no audio device (".*") found$/,
    (match) => `the server has no capture device ${match[1]} now; it may have been unplugged. Pick another device.`,
  ],
  [/^input .* has stopped: add it again$/, () => "that source has stopped. Start it again first."],
  [/^input stream already exists$/, () => "that device is already being captured in this session."],
  [/^audio analyzer already exists$/, () => "that analysis already runs on this source."],
  [/^no (input|output) .* found$/, () => "that source no longer runs; it may have been stopped from another device."],
  [
    /^no (audio )?analyzer .* found$/,
    () => "that analysis no longer runs; it may have been stopped from another device.",
  ],
  [/^no viewer instance .* found$/, () => "the server has forgotten this page. Reload the page."],
  [
    /^unknown light host: (.*)$/,
    (match) =>
      `the server cannot find the light host "${match[1]}". Check the name, or give its IP address (such as 192.168.1.50).`,
  ],
  [/^pixel count must be between 1 and 100000$/, () => "the pixel count must be a whole number from 1 to 100000."],
  [
    /^universes must be between 1 and (\d+)$/,
    (match) => `the strip needs more universes than there are after the first one you gave (the last is ${match[1]}). Pick a lower first universe.`,
  ],
  [/^give either a serial port or a network target$/, () => "give either a serial port or a network target, not both."],
  [/^missing light serial connection port$/, () => "give the serial port the LED controller is on, such as /dev/ttyUSB0."],
  [/^no light strips$/, () => "give the number of LEDs on the strip."],
  [
    /^maximum number of (sessions|viewers) \((\d+)\) exceeded$/,
    (match) =>
      `the server is full (at most ${match[2]} ${match[1]}). Close a vorlo page elsewhere, or ask whoever runs the server to raise the limit.`,
  ],
];

/**
 * Says in plain words why `doing` failed and what to do next, as one sentence
 * starting "Could not …". `doing` completes that phrase ("start the source").
 */
export function explainFailure(doing: string, error: unknown): string {
  return `Could not ${doing}: ${reason(error)}`;
}

function reason(error: unknown): string {
  if (error instanceof NotJoinedYet) {
    return "the page is still joining its session. Wait a moment and try again.";
  }
  const failure = ConnectError.from(error);
  const text = failure.rawMessage;
  for (const [pattern, explain] of BY_MESSAGE) {
    const match = text.match(pattern);
    if (match !== null) {
      return explain(match);
    }
  }
  if (isUnreachable(failure)) {
    return `the light server at ${location.hostname}:9000 does not answer. Check that vorlo runs there and that this device is on the same network, then try again.`;
  }
  if (failure.code === Code.Unimplemented) {
    return "the vorlo on the server is too old for this. Update vorlo on the server.";
  }
  if (failure.code === Code.DeadlineExceeded) {
    return "the server took too long to answer; the device may be busy. Try again, or pick another device.";
  }
  if (failure.code === Code.NotFound) {
    return "it is no longer there; it may have been stopped from another device.";
  }
  if (failure.code === Code.InvalidArgument) {
    return `the server refused the request ("${text}"). Check the form and try again.`;
  }
  return `the server reported "${text}". Try again; if it keeps failing, look at the server's output.`;
}

/** A call that never reached the server, or a server that is going away. */
export function isUnreachable(failure: ConnectError): boolean {
  return failure.cause instanceof TypeError || failure.code === Code.Unavailable;
}

export function isUnimplemented(error: unknown): boolean {
  return ConnectError.from(error).code === Code.Unimplemented;
}
