// The frontend, served by the real light server, joins as a viewer in headless
// Chromium and shows what the server tells it over gRPC-Web.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openViewer, text, useServerAndBrowser, waitForText } from "./harness.mjs";

const fixture = useServerAndBrowser();

test("a fresh page is assigned a new session, instance 1, and shows heartbeats", async (t) => {
  const page = await openViewer(fixture.browser, t);

  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  assert.equal(await text(page, "instance-id"), "1");
  assert.equal(await text(page, "status"), "connected");
  // The first beat comes 5 s after the assignment and carries seq 0.
  assert.equal(await waitForText(page, "heartbeat-seq", /^\d+$/, 7_000), "0");
  assert.equal(await text(page, "session-token"), token);
});

test("after a reload the page comes back as the same viewer", async (t) => {
  const page = await openViewer(fixture.browser, t);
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

test("a second page opened with the first one's link joins its session as another viewer", async (t) => {
  const first = await openViewer(fixture.browser, t);
  const token = await waitForText(first, "session-token", /^[a-z]{4}$/, 5_000);
  // The address bar is the link to share.
  assert.equal(new URL(first.url()).searchParams.get("session"), token);
  const link = await first.getByTestId("share-link").getAttribute("href");
  assert.equal(link, `http://127.0.0.1:8888/?session=${token}`);

  const second = await openViewer(fixture.browser, t, { query: `?session=${token}` });
  assert.equal(await waitForText(second, "instance-id", /^\d+$/, 5_000), "2");
  assert.equal(await text(second, "session-token"), token);
  await waitForText(first, "viewer-count", /^2 pages$/, 5_000);
  await waitForText(second, "viewer-count", /^2 pages$/, 5_000);
});

test("a link whose session name cannot be sent opens a session of its own and says why", async (t) => {
  const page = await openViewer(fixture.browser, t, { query: "?session=not%20a%20token" });
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  assert.equal(await text(page, "instance-id"), "1");
  assert.match(await text(page, "session-error"), /not a valid session name/);
});
