// Frames the page draws while analysis results arrive (the spectral and the
// BPM analyzer each send about 60 a second), on a CPU that Chromium slows
// down (Emulation.setCPUThrottlingRate), and the size of the page's JavaScript.
//
// Starts a private PulseAudio server, the real server on its fixed ports
// 9000 and 8888, and Debian's headless Chromium; plays music-like sound into
// the captured sink, presses the page's Start, then measures. Run it where
// those ports are free, for instance in a private network namespace:
//
//   unshare -n sh -c 'ip link set lo up; node bench/browser/render_fps.mjs [--throttle 4] [--seconds 10] [--runs 3]'
//
// Needs the vorlo module in build/src, www/build, and tests/browser's npm packages.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { gzipSync } from "node:zlib";
import { launchBrowser, openPage, startServer, stopServer, waitUntil } from "../../tests/browser/harness.mjs";
import { makeMusic, play, stopPlaying } from "../../tests/browser/sound.mjs";

const root = path.resolve(import.meta.dirname, "../..");
const { values: options } = parseArgs({
  options: {
    throttle: { type: "string", default: "4" },
    seconds: { type: "string", default: "10" },
    runs: { type: "string", default: "3" },
  },
});
const throttle = Number(options.throttle);
const seconds = Number(options.seconds);
const runs = Number(options.runs);

// Counts the page's animation-frame callbacks: the page asks for a frame only
// to draw something new, so each callback is one frame drawn.
const countFrames = () => {
  const original = window.requestAnimationFrame.bind(window);
  window.frameTimes = [];
  window.requestAnimationFrame = (callback) =>
    original((time) => {
      window.frameTimes.push(time);
      callback(time);
    });
};

printBundleSize();

const work = mkdtempSync(path.join(tmpdir(), "vorlo-render-bench-"));
const audioDir = path.join(work, "audio");
execFileSync(path.join(root, "scripts/start-audio.sh"), [audioDir], { stdio: "ignore" });
process.env.XDG_RUNTIME_DIR = audioDir;
const music = makeMusic(path.join(work, "music.wav"), seconds * runs + 60);
const player = play(music);
let browser;
try {
  await startServer();
  browser = await launchBrowser();
  await browser.context.addInitScript(countFrames);
  const page = await openPage(browser);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");

  await waitUntil(() => page.getByTestId("session-token").textContent(), (token) => /^[a-z]{4}$/.test(token), 10_000,
    (token) => `no session yet (${token})`);
  await page.getByTestId("start-source").click();
  await waitUntil(() => page.getByTestId("peak").textContent(), (peak) => Number(peak) > 0.05, 10_000,
    (peak) => `no sound reaches the page (peak ${peak})`);

  await cdp.send("Emulation.setCPUThrottlingRate", { rate: throttle });
  await sleep(2_000);
  console.log(`Chromium CPU throttled ×${throttle}, ${runs} runs of ${seconds} s:`);
  for (let run = 1; run <= runs; run += 1) {
    const before = await snapshot(page, cdp);
    await sleep(seconds * 1000);
    const after = await snapshot(page, cdp);
    const elapsed = (after.at - before.at) / 1000;
    const gaps = after.frameTimes.slice(before.frameTimes.length).map((time, i, all) => (i === 0 ? 0 : time - all[i - 1])).slice(1);
    gaps.sort((a, b) => a - b);
    console.log(
      `  run ${run}: ${((after.frameTimes.length - before.frameTimes.length) / elapsed).toFixed(1)} frames/s drawn` +
        ` (frame gap median ${percentile(gaps, 0.5).toFixed(1)} ms, p95 ${percentile(gaps, 0.95).toFixed(1)} ms),` +
        ` main thread busy ${((100 * (after.taskSeconds - before.taskSeconds)) / elapsed).toFixed(0)} %`,
    );
  }
} finally {
  await browser?.close();
  await stopServer();
  await stopPlaying(player);
  execFileSync(path.join(root, "scripts/stop-audio.sh"), [audioDir], { stdio: "ignore" });
  rmSync(work, { recursive: true, force: true });
}

async function snapshot(page, cdp) {
  const [{ metrics }, frameTimes] = await Promise.all([
    cdp.send("Performance.getMetrics"),
    page.evaluate(() => window.frameTimes.slice()),
  ]);
  return {
    at: performance.now(),
    frameTimes,
    taskSeconds: metrics.find((metric) => metric.name === "TaskDuration").value,
  };
}

function percentile(sorted, fraction) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function printBundleSize() {
  const assets = path.join(root, "www/build/assets");
  for (const file of readdirSync(assets).filter((name) => name.endsWith(".js"))) {
    const bytes = readFileSync(path.join(assets, file));
    console.log(`bundle ${file}: ${(bytes.length / 1000).toFixed(1)} kB, ${(gzipSync(bytes).length / 1000).toFixed(1)} kB gzipped`);
  }
}
