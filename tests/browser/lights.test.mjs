// Lights set up from the page: network lights on a DDP receiver, whose frames
// the page's preview must show exactly, and serial lights on a port that does
// not exist, whose failure the page must put in words.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { previewPixels } from "./canvas.mjs";
import { startDdpReceiver } from "./ddp_receiver.mjs";
import {
  openViewer,
  overflowing,
  skipUnlessServerOffers,
  text,
  useServerAndBrowser,
  waitForText,
  waitUntil,
} from "./harness.mjs";
import { makeMusic, play, stopPlaying } from "./sound.mjs";

const PIXELS = 30;
// Network lights, their preview, and the session listing that shows them.
const LIGHTS_CALLS = ["DisconnectLights", "SubscribeToLights", "ListAudioDevices"];

const fixture = useServerAndBrowser({ sound: true });
let player;
before(() => {
  player = play(makeMusic(path.join(fixture.soundDir, "music.wav"), 120));
});
after(() => stopPlaying(player));

/** A page whose session runs the default device with its spectrum. */
async function pageWithSource(t) {
  const page = await openViewer(fixture.browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  await page.getByTestId("start-source").click();
  await page.getByTestId("input-item").waitFor({ timeout: 10_000 });
  return page;
}

test("DDP lights: running in words, the preview shows exactly frames the receiver got, disconnect sends black", async (t) => {
  if (await skipUnlessServerOffers(t, LIGHTS_CALLS)) {
    return;
  }
  const receiver = await startDdpReceiver();
  t.after(() => receiver.close());
  const page = await pageWithSource(t);

  await page.getByTestId("kind-ddp").check();
  await page.getByTestId("host").fill("127.0.0.1");
  await page.getByTestId("port").fill(String(receiver.port));
  await page.getByTestId("pixels").fill(String(PIXELS));
  await page.getByTestId("effect").selectOption({ label: "Spectrum along the strip" });
  await page.getByTestId("brightness").fill("50");
  await page.getByTestId("connect-lights").click();

  const item = page.getByTestId("lights-item");
  await item.waitFor({ timeout: 5_000 });
  assert.equal(await text(item, "lights-target"), `DDP to 127.0.0.1, port ${receiver.port}`);
  await waitForText(item, "lights-state", /^Running · [\d,]+ frames sent$/, 5_000);
  assert.match(await item.locator(".detail").textContent(), new RegExp(`^Spectrum along the strip · ${PIXELS} pixels · follows `));

  // A new capture on an idle sink may stay silent for its first seconds, so
  // wait for the music to light the strip rather than count frames.
  await waitUntil(() => receiver.frames(), (frames) => frames.length > 30 && frames.some((frame) => Math.max(...frame) > 0),
    10_000, (frames) => `${frames.length} frames, every one black while music plays`);
  // Half brightness: no byte on the wire above half of full.
  for (const frame of receiver.frames()) {
    assert.equal(frame.length, PIXELS * 3);
    assert.ok(Math.max(...frame) <= 128, `a byte of ${Math.max(...frame)} at half brightness`);
  }

  // The preview shows frames as they were sent, not a lookalike; so does a
  // second device that joined by link.
  const token = await text(page, "session-token");
  const joined = await openViewer(fixture.browser, t, { query: `?session=${token}` });
  for (const viewer of [page, joined]) {
    const preview = viewer.getByTestId("strip-preview");
    // Sized to the strip once the first frame is drawn.
    await waitUntil(() => preview.evaluate((canvas) => canvas.width), (width) => width === PIXELS, 5_000,
      (width) => `a preview ${width} pixels wide`);
    const seen = new Set();
    for (let look = 0; look < 10; look += 1) {
      const shown = (await previewPixels(preview)).slice(0, PIXELS * 3).join(",");
      const sent = receiver.frames().map((frame) => frame.join(","));
      assert.ok(sent.includes(shown), `the preview shows ${shown}, which the receiver never got`);
      seen.add(shown);
      await sleep(150);
    }
    assert.ok(seen.size > 1, "the preview does not move");
  }

  // A phone shows the source, the lights and their preview without scrolling sideways.
  await page.setViewportSize({ width: 360, height: 740 });
  assert.deepEqual(await overflowing(page), []);

  await item.getByTestId("disconnect-lights").click();
  await item.waitFor({ state: "detached", timeout: 5_000 });
  await sleep(300);
  const last = receiver.frames().at(-1);
  assert.deepEqual([...last], new Array(PIXELS * 3).fill(0), "the last frame after disconnecting is not black");
  assert.deepEqual(receiver.problems(), []);
});

test("a light host the server cannot resolve is refused in words", async (t) => {
  if (await skipUnlessServerOffers(t, LIGHTS_CALLS)) {
    return;
  }
  const page = await pageWithSource(t);
  await page.getByTestId("kind-e131").check();
  await page.getByTestId("host").fill("no-such-light.invalid");
  await page.getByTestId("connect-lights").click();
  assert.equal(
    await waitForText(page, "lights-error", /\S/, 10_000),
    'Could not connect the lights: the server cannot find the light host "no-such-light.invalid". ' +
      "Check the name, or give its IP address (such as 192.168.1.50).",
  );
  assert.equal(await page.getByTestId("lights-item").count(), 0);
});

test("serial lights on a port that does not exist show as failed, with the reason and what to do", async (t) => {
  if (await skipUnlessServerOffers(t, LIGHTS_CALLS)) {
    return;
  }
  const page = await pageWithSource(t);
  await page.getByTestId("kind-serial").check();
  await page.getByTestId("serial-port").fill("/dev/no-such-led-controller");
  await page.getByTestId("connect-lights").click();
  const item = page.getByTestId("lights-item");
  await item.waitFor({ timeout: 5_000 });
  assert.equal(await text(item, "lights-target"), "Serial controller on /dev/no-such-led-controller");
  assert.match(
    await waitForText(item, "lights-state", /^Failed/, 15_000),
    /^Failed: .+\. Check the cable and the port name, then disconnect and connect again\.$/,
  );
  assert.equal(await item.getByTestId("lights-state").getAttribute("data-state"), "failed");
});
