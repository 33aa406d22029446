// Sources chosen, watched and stopped from the page, checked against what
// the server itself lists: the monitor of a second sink (what that sink
// plays), a second device joining by link, and Stop everything.
import assert from "node:assert/strict";
import path from "node:path";
import { before, test } from "node:test";
import {
  listedSession,
  openViewer,
  skipUnlessServerOffers,
  text,
  useServerAndBrowser,
  waitForText,
  waitUntil,
} from "./harness.mjs";
import { makeTone, play, stopPlaying } from "./sound.mjs";

// Device choice, removal, and the session listing that shows inputs and analyzers.
const GRAPH_CALLS = ["ListAudioDevices", "RemoveAudioInputStream"];
const AMPLITUDE = 0.5;
const PEAK_TOLERANCE = 0.03;

const fixture = useServerAndBrowser({ sound: true });
let tone;
before(() => {
  tone = makeTone(path.join(fixture.soundDir, "tone.wav"), { seconds: 60, hz: 440, amplitude: AMPLITUDE });
});

const isToneLevel = (shown) => Math.abs(Number(shown) - AMPLITUDE) <= PEAK_TOLERANCE;

test("switching to the monitor of a second sink, offered as what this machine plays, shows the tone played into that sink", async (t) => {
  if (await skipUnlessServerOffers(t, GRAPH_CALLS)) {
    return;
  }
  // Played into the sink that is not captured by default.
  const player = play(tone, "vsink_out");
  t.after(() => stopPlaying(player));
  const page = await openViewer(fixture.browser, t);
  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);

  const monitors = page.getByTestId("device").locator('optgroup[label="What this machine plays"] option');
  await monitors.first().waitFor({ state: "attached", timeout: 5_000 });
  const choices = await monitors.evaluateAll((options) => options.map((option) => option.value));
  const monitor = choices.find((name) => name.includes("vsink_out"));
  assert.ok(monitor !== undefined, `no monitor of vsink_out among ${JSON.stringify(choices)}`);

  // The default device first: it does not hear that sink.
  await page.getByTestId("start-source").click();
  await page.getByTestId("input-item").waitFor({ timeout: 10_000 });
  await waitUntil(() => text(page, "peak"), (shown) => Number(shown) < 0.01, 10_000, (shown) => `peak ${shown} from the default device`);

  // Switching keeps the analyses and shows what the monitor hears.
  await page.getByTestId("device").selectOption(monitor);
  assert.equal(await text(page, "start-source"), "Switch to this device");
  await page.getByTestId("start-source").click();
  await waitForText(page, "input-name", /^What this machine plays \(/, 10_000);
  await waitUntil(() => text(page, "peak"), isToneLevel, 10_000, (shown) => `peak ${shown} from the monitor`);
  await waitForText(page, "bpm", /^\d+$/, 5_000);
  assert.equal(await page.getByTestId("input-item").count(), 1);
  const listed = listedSession(token);
  assert.deepEqual(listed.inputs.map((input) => input.device), [monitor]);
  assert.equal(listed.analyzers.length, 2);
});

test("pages that join by link or from the offer show the same sound; Stop everything leaves the server's graph empty", async (t) => {
  if (await skipUnlessServerOffers(t, GRAPH_CALLS)) {
    return;
  }
  const player = play(tone);
  t.after(() => stopPlaying(player));
  const first = await openViewer(fixture.browser, t);
  const token = await waitForText(first, "session-token", /^[a-z]{4}$/, 5_000);
  await first.getByTestId("start-source").click();
  await waitUntil(() => text(first, "peak"), isToneLevel, 10_000, (shown) => `peak ${shown} on the first page`);

  const second = await openViewer(fixture.browser, t, { query: `?session=${token}` });
  await waitUntil(() => text(second, "peak"), isToneLevel, 10_000, (shown) => `peak ${shown} on the joined page`);
  assert.equal(await second.getByTestId("input-item").count(), 1);
  await waitForText(second, "bpm", /^\d+$/, 5_000);

  // A page opened without the link is offered the running session.
  const third = await openViewer(fixture.browser, t);
  await waitForText(third, "session-token", /^[a-z]{4}$/, 5_000);
  const offer = third.getByTestId("other-sessions").locator("li").filter({ hasText: token });
  await offer.waitFor({ timeout: 5_000 });
  assert.match(await offer.textContent(), new RegExp(`^${token}: 1 source, 0 light connections, 2 pages`));
  await offer.getByTestId("join-session").click();
  assert.equal(await waitForText(third, "session-token", new RegExp(`^${token}$`), 5_000), token);
  await waitUntil(() => text(third, "peak"), isToneLevel, 10_000, (shown) => `peak ${shown} after joining from the offer`);

  const before = listedSession(token);
  assert.equal(before.inputs.length, 1);
  assert.equal(before.analyzers.length, 2);
  assert.equal(before.viewers.length, 3);

  await second.getByTestId("stop-all").click();
  await first.getByTestId("input-item").waitFor({ state: "detached", timeout: 5_000 });
  const after = listedSession(token);
  for (const part of ["inputs", "outputs", "analyzers", "lights"]) {
    assert.deepEqual(after[part] ?? [], [], `${part} left in ${JSON.stringify(after)}`);
  }
  // Every page sees the sound stop.
  for (const page of [first, second, third]) {
    await waitForText(page, "visuals-hint", /^Start a sound source below/, 5_000);
  }
});
