// Real sound through the whole chain: a tone played into the private PulseAudio
// sink is captured by the server (ALSA's default device, reached through
// XDG_RUNTIME_DIR), analysed, and drawn by the page that started the source
// with its own button.
import assert from "node:assert/strict";
import path from "node:path";
import { before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  openViewer,
  screenshot,
  text,
  useServerAndBrowser,
  waitForText,
  waitUntil,
} from "./harness.mjs";
import { barLevels } from "./canvas.mjs";
import { makeTone, play, stopPlaying } from "./sound.mjs";

const TONE_AMPLITUDE = 0.5;
const TONE_HZ = 440;
// A single shown reading, not a median: allow a little more than the
// analysis tests do.
const PEAK_TOLERANCE = 0.03;
const SILENT_PEAK = 0.01;

const fixture = useServerAndBrowser({ sound: true });
let tone;
before(() => {
  tone = makeTone(path.join(fixture.soundDir, "tone.wav"), { seconds: 30, hz: TONE_HZ, amplitude: TONE_AMPLITUDE });
});

test("after Start the page draws a played tone's level, band and tempo, then its silence", async (t) => {
  const page = await openViewer(fixture.browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  const player = play(tone);
  t.after(() => stopPlaying(player));

  await page.getByTestId("start-source").click();
  const isToneLevel = (shown) => Math.abs(Number(shown) - TONE_AMPLITUDE) <= PEAK_TOLERANCE;
  await waitUntil(() => text(page, "peak"), isToneLevel, 10_000,
    async (shown) => `peak ${shown} while the tone plays; source error "${await text(page, "source-error")}"`);
  assert.equal(await page.getByTestId("source-error").isHidden(), true);
  // Not one passing value: the page keeps showing the tone's level.
  for (let i = 0; i < 5; i += 1) {
    await sleep(200);
    const shown = await text(page, "peak");
    assert.ok(isToneLevel(shown), `peak ${shown} while the tone plays`);
  }

  // The analyzer takes the spectrum of the rectified signal, whose
  // fundamental is twice the tone's: 880 Hz lies between the centres of
  // bands 4 (828 Hz) and 5 (998 Hz) of 24 mel bands from 200 Hz to 12 kHz.
  const levels = await waitUntil(() => barLevels(page), (shown) => Math.max(...shown) > 0.5, 2_000,
    (shown) => `bar levels ${shown.map((level) => level.toFixed(2))}`);
  assert.equal(levels.length, 24);
  const loudest = levels.indexOf(Math.max(...levels));
  assert.ok([4, 5].includes(loudest), `loudest band ${loudest} of ${levels.map((level) => level.toFixed(2))}`);
  const labels = await page.getByTestId("frequency-labels").locator("span").allTextContents();
  assert.equal(labels[0], "300 Hz");
  assert.ok(labels.includes("830"), `labels ${labels}`);

  // A tempo shows while there is sound.
  await waitForText(page, "bpm", /^\d+$/, 3_000);
  await screenshot(page, "live-analysis-tone-playing");

  await stopPlaying(player);
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) < SILENT_PEAK, 5_000,
    (shown) => `peak ${shown} after the tone stopped`);
  // The detector still names a tempo in silence; the page does not show it.
  await waitForText(page, "bpm", /^—$/, 3_000);
});
