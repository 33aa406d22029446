// A server on a machine where nothing can be captured: the page says so in
// words, with what to do, instead of passing on the server's terse refusal.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { openViewer, text, useServerAndBrowser, waitForText } from "./harness.mjs";

// No sound server answers here and the machine has no sound card.
const emptyRuntimeDir = mkdtempSync(path.join(tmpdir(), "vorlo-no-sound-"));
process.env.XDG_RUNTIME_DIR = emptyRuntimeDir;
const fixture = useServerAndBrowser();
after(() => rmSync(emptyRuntimeDir, { recursive: true, force: true }));

test("a capture device that cannot open is explained, and nothing is left running", async (t) => {
  const page = await openViewer(fixture.browser, t);
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);

  await page.getByTestId("start-source").click();
  const error = await waitForText(page, "source-error", /\S/, 10_000);
  assert.equal(
    error,
    "Could not start the sound source: the server could not open that capture device. " +
      "Check that it is plugged in and not held by another program, or pick another device.",
  );
  assert.equal(await page.getByTestId("input-item").count(), 0);
  assert.equal(await text(page, "start-source"), "Start");
  assert.equal(await page.getByTestId("start-source").isEnabled(), true);
});
