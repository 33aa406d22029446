// The frontend, served by the real light server, joins as a viewer in headless
// Chromium and shows what the server tells it over gRPC-Web.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openViewer, startServer, stopServer, text, waitForText } from "./harness.mjs";

let browser;

before(async () => {
  await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stopServer();
});

test("a fresh page is assigned a new session, instance 1, and shows heartbeats", async (t) => {
  const page = await openViewer(browser, t);

  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  assert.equal(await text(page, "instance-id"), "1");
  assert.equal(await text(page, "status"), "connected");
  // The first beat comes 5 s after the assignment and carries seq 0.
  assert.equal(await waitForText(page, "heartbeat-seq", /^\d+$/, 7_000), "0");
  assert.equal(await text(page, "session-token"), token);
});

test("after a reload the page comes back as the same viewer", async (t) => {
  const page = await openViewer(browser, t);
  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  assert.equal(await waitForText(page, "heartbeat-seq", /^\d+$/, 7_000), "0");

  await page.reload();

  assert.equal(await text(page, "session-token"), token);
  assert.equal(await text(page, "instance-id"), "1");
  // The server resumed the existing viewer: its beat counter goes on from 0
  // instead of starting again.
  assert.equal(await waitForText(page, "heartbeat-seq", /^\d+$/, 7_000), "1");
  assert.equal(await text(page, "session-token"), token);
});
