// Real sound through the whole chain: a tone played into the private PulseAudio
// sink is captured by the server (ALSA's default device, reached through
// XDG_RUNTIME_DIR), analysed, and shown by the page that started the analysis
// with its own button.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  launchBrowser,
  openViewer,
  screenshot,
  startServer,
  stopServer,
  waitForText,
  waitUntil,
} from "./harness.mjs";

const TONE_AMPLITUDE = 0.5;
// A single shown reading, not a median: allow a little more than the
// analysis tests do.
const PEAK_TOLERANCE = 0.03;
const SILENT_PEAK = 0.01;

let browser;
let soundDir;
let tone;

before(async () => {
  assert.ok(process.env.XDG_RUNTIME_DIR, "XDG_RUNTIME_DIR must name the test PulseAudio server");
  soundDir = mkdtempSync(path.join(tmpdir(), "vorlo-sounds-"));
  tone = path.join(soundDir, "tone.wav");
  // -D: no dither, so the tone's peak is exactly its amplitude.
  execFileSync("sox", ["-D", "-r", "44100", "-c", "2", "-n", "-b", "16", tone,
    "synth", "30", "sine", "440", "vol", String(TONE_AMPLITUDE)]);
  await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stopServer();
  rmSync(soundDir, { recursive: true, force: true });
});

test("after Start analysis the page shows a played tone's level and spectrum, then its silence", async (t) => {
  const page = await openViewer(browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  const player = play(tone);
  t.after(() => stopPlaying(player));

  await page.getByTestId("start-analysis").click();
  const logLines = page.getByTestId("control-log").locator("li");
  const lines = await waitUntil(
    () => logLines.allTextContents(),
    (shown) => shown.includes("subscribed to BPM analyzer") || shown.some((line) => / failed/.test(line)),
    10_000,
    (shown) => `control log ${JSON.stringify(shown)}`,
  );
  assert.equal(await logLines.and(page.locator(".failed")).count(), 0, `failures in ${JSON.stringify(lines)}`);
  const expected = [
    /^added input \[INPUT,[^,\]]+,ALSA,[^,\]]+\]$/,
    /^added spectral analyzer SpectralAnalyzer$/,
    /^subscribed to spectral analyzer$/,
    /^added BPM analyzer \S+$/,
    /^subscribed to BPM analyzer$/,
  ];
  assert.equal(lines.length, expected.length, JSON.stringify(lines));
  expected.forEach((pattern, i) => assert.match(lines[i], pattern));

  const isToneLevel = (shown) => Math.abs(Number(shown) - TONE_AMPLITUDE) <= PEAK_TOLERANCE;
  await waitUntil(() => shownPeak(page), isToneLevel, 5_000, (shown) => `peak ${shown} while the tone plays`);
  // Not one passing value: the page keeps showing the tone's level.
  for (let i = 0; i < 5; i += 1) {
    await sleep(200);
    const shown = await shownPeak(page);
    assert.ok(isToneLevel(shown), `peak ${shown} while the tone plays`);
  }

  const bars = await waitUntil(
    () => barHeights(page),
    ({ heights, full }) => Math.max(...heights) >= 0.1 * full,
    2_000,
    ({ heights, full }) => `bar heights ${heights.map(Math.round)} px of ${full} px`,
  );
  assert.equal(bars.heights.length, 24);
  await screenshot(page, "live-analysis-tone-playing");

  await stopPlaying(player);
  await waitUntil(
    () => shownPeak(page),
    (shown) => Number(shown) < SILENT_PEAK,
    5_000,
    (shown) => `peak ${shown} after the tone stopped`,
  );
});

function shownPeak(page) {
  return page.getByTestId("peak").textContent();
}

/** Each bar's drawn height, and the height a bar at full level takes. */
function barHeights(page) {
  return page.getByTestId("bands").evaluate((container) => ({
    heights: [...container.children].map((bar) => bar.getBoundingClientRect().height),
    full: container.firstElementChild.offsetHeight,
  }));
}

function play(file) {
  const player = spawn("paplay", ["--device=vsink", file], { stdio: ["ignore", "ignore", "inherit"] });
  player.exited = new Promise((resolve) => player.once("exit", resolve));
  return player;
}

async function stopPlaying(player) {
  if (player.exitCode === null && player.signalCode === null) {
    player.kill("SIGTERM");
  }
  await player.exited;
}
