// The server goes away and comes back while the page stays open: the page
// says so without fuss, explains what fails meanwhile, reconnects on its own,
// and offers to build again what the restarted server lost.
import assert from "node:assert/strict";
import path from "node:path";
import { before, test } from "node:test";
import {
  openViewer,
  overflowing,
  skipUnlessServerOffers,
  startServer,
  stopServer,
  text,
  useServerAndBrowser,
  waitForText,
  waitUntil,
} from "./harness.mjs";
import { makeTone, play, stopPlaying } from "./sound.mjs";

// Inputs and analyzers in the session listing, which the page remembers.
const GRAPH_CALLS = ["ListAudioDevices", "RemoveAudioInputStream"];

const fixture = useServerAndBrowser({ sound: true });
let tone;
before(() => {
  tone = makeTone(path.join(fixture.soundDir, "tone.wav"), { seconds: 60, hz: 440, amplitude: 0.5 });
});

test("while the server is away the page says so, explains a failing action, and comes back on its own", async (t) => {
  const page = await openViewer(fixture.browser, t);
  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);

  await stopServer();
  await waitForText(page, "status", /^reconnecting$/, 15_000);
  await page.getByTestId("start-source").click();
  assert.equal(
    await waitForText(page, "source-error", /\S/, 25_000),
    "Could not start the sound source: the light server at 127.0.0.1:9000 does not answer. " +
      "Check that vorlo runs there and that this device is on the same network, then try again.",
  );

  await startServer();
  await waitForText(page, "status", /^connected$/, 15_000);
  assert.equal(await text(page, "session-token"), token);
  assert.equal(await text(page, "instance-id"), "1");
  // Nothing ran, so there is nothing to build again.
  assert.equal(await page.getByTestId("restart-notice").isHidden(), true);
});

test("after a restart the page offers to build its sources again, and does", async (t) => {
  if (await skipUnlessServerOffers(t, GRAPH_CALLS)) {
    return;
  }
  const player = play(tone);
  t.after(() => stopPlaying(player));
  const page = await openViewer(fixture.browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  await page.getByTestId("start-source").click();
  await page.getByTestId("input-item").waitFor({ timeout: 10_000 });
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) > 0.4, 5_000, (shown) => `peak ${shown}`);

  await stopServer();
  await startServer();
  await page.getByTestId("restart-notice").waitFor({ timeout: 20_000 });
  const lines = await page.getByTestId("restart-setup").locator("li").allTextContents();
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.match(lines[0], /^Capture from .+ with spectrum and tempo$/);
  assert.equal(await page.getByTestId("input-item").count(), 0);
  await page.setViewportSize({ width: 360, height: 740 });
  assert.deepEqual(await overflowing(page), [], "the notice on a phone");

  await page.getByTestId("rebuild").click();
  await page.getByTestId("restart-notice").waitFor({ state: "hidden", timeout: 10_000 });
  assert.equal(await page.getByTestId("input-item").count(), 1);
  assert.equal(await page.getByTestId("toggle-spectral").isChecked(), true);
  assert.equal(await page.getByTestId("toggle-bpm").isChecked(), true);
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) > 0.4, 5_000, (shown) => `peak ${shown} after rebuilding`);
});
