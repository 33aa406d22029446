// Test sounds made with sox and played into the private PulseAudio server's sinks.
import { execFileSync, spawn } from "node:child_process";
import { rmSync } from "node:fs";

const RATE = "44100";

/** A sine tone; -D (no dither) keeps its peak exactly at `amplitude`. */
export function makeTone(file, { seconds, hz, amplitude }) {
  execFileSync("sox", ["-D", "-r", RATE, "-c", "2", "-n", "-b", "16", file,
    "synth", String(seconds), "sine", String(hz), "vol", String(amplitude)]);
  return file;
}

/** Something like music: pink noise pulsing at 120 beats a minute over two held notes. */
export function makeMusic(file, seconds) {
  const beat = `${file}.beat.wav`;
  const notes = `${file}.notes.wav`;
  const make = (out, ...synth) => execFileSync("sox", ["-r", RATE, "-c", "2", "-n", "-b", "16", out, ...synth]);
  make(beat, "synth", String(seconds), "pinknoise", "tremolo", "2", "100", "vol", "0.5");
  make(notes, "synth", String(seconds), "sine", "220", "sine", "330", "vol", "0.2");
  execFileSync("sox", ["-m", beat, notes, file]);
  rmSync(beat);
  rmSync(notes);
  return file;
}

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
