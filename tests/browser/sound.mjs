// Test sounds played into the private PulseAudio server's sinks.
import { spawn } from "node:child_process";

/** Plays `file` into `sink` (the captured default sink unless told otherwise) until stopped. */
export function play(file, sink = "vsink") {
  const player = spawn("paplay", [`--device=${sink}`, file], { stdio: ["ignore", "ignore", "inherit"] });
  player.exited = new Promise((resolve) => player.once("exit", resolve));
  return player;
}

export async function stopPlaying(player) {
  if (player.exitCode === null && player.signalCode === null) {
    player.kill("SIGTERM");
  }
  await player.exited;
}
