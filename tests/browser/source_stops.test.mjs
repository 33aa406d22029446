// The sound server dies under a running source: the page says the source
// stopped by itself and why, and starts it again once sound is back. This
// file runs its own PulseAudio server, since it stops it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { openViewer, skipUnlessServerOffers, text, useServerAndBrowser, waitForText, waitUntil } from "./harness.mjs";
import { makeTone, play, stopPlaying } from "./sound.mjs";

const scripts = path.resolve(import.meta.dirname, "../../scripts");
const audioDir = path.join(mkdtempSync(path.join(tmpdir(), "vorlo-dying-audio-")), "pulse");
const startAudio = () => execFileSync(path.join(scripts, "start-audio.sh"), [audioDir], { stdio: "ignore" });
const stopAudio = () => execFileSync(path.join(scripts, "stop-audio.sh"), [audioDir], { stdio: "ignore" });

before(() => {
  startAudio();
  process.env.XDG_RUNTIME_DIR = audioDir;
});
const fixture = useServerAndBrowser({ sound: true });
after(() => {
  stopAudio();
  rmSync(path.dirname(audioDir), { recursive: true, force: true });
});

test("a source whose sound server died shows as stopped with the reason, and starts again", async (t) => {
  if (await skipUnlessServerOffers(t, ["ListAudioDevices", "RemoveAudioInputStream"])) {
    return;
  }
  const tone = makeTone(path.join(fixture.soundDir, "tone.wav"), { seconds: 60, hz: 440, amplitude: 0.5 });
  const page = await openViewer(fixture.browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  let player = play(tone);
  await page.getByTestId("start-source").click();
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) > 0.4, 10_000, (shown) => `peak ${shown}`);

  await stopPlaying(player);
  stopAudio();
  const item = page.getByTestId("input-item");
  assert.match(await waitForText(item, "input-stopped", /\S/, 15_000), /^Stopped by itself: \S/);
  assert.match(await waitForText(page, "visuals-hint", /stopped/, 5_000), /^The sound source stopped by itself: .+\. Start it again below\.$/);
  assert.equal(await text(item, "stop-input"), "Remove");

  startAudio();
  player = play(tone);
  t.after(() => stopPlaying(player));
  await item.getByTestId("restart-input").click();
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) > 0.4, 10_000, (shown) => `peak ${shown} after starting again`);
  assert.equal(await page.getByTestId("input-item").count(), 1);
  assert.equal(await page.getByTestId("input-stopped").isHidden(), true);
  assert.equal(await page.getByTestId("toggle-spectral").isChecked(), true);
  assert.equal(await page.getByTestId("toggle-bpm").isChecked(), true);
});
