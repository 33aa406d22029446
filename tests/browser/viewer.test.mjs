// The frontend, served by the real light server, joins as a viewer in headless
// Chromium and shows what the server tells it over gRPC-Web.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const repoRoot = path.resolve(import.meta.dirname, "../..");
const moduleDir = process.env.VORLO_MODULE_DIR ?? path.join(repoRoot, "build/src");
const outputDir = process.env.BROWSER_TEST_OUTPUT_DIR ?? tmpdir();
const pageUrl = "http://127.0.0.1:8888/";

// The server serves ../../www/build relative to its working directory.
const hostDir = path.join(repoRoot, "examples/host");
const hostScript = `
import signal, threading, vorlo
server = vorlo.Server()
server.start()
stopped = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stopped.set())
stopped.wait()
server.stop()
`;

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

let server;
let serverOutput = "";
let userDataDir;
let browser;

before(async () => {
  assert.ok(
    existsSync(path.join(repoRoot, "www/build/index.html")),
    "www/build/index.html is missing: run `npm ci && npm run build` in www/",
  );
  for (const port of [9000, 8888]) {
    assert.ok(!(await canConnect(port)), `port ${port} is already taken by another process`);
  }
  server = spawn("/usr/bin/python3", ["-c", hostScript], {
    cwd: hostDir,
    env: { ...process.env, PYTHONPATH: moduleDir },
    stdio: ["ignore", "pipe", "pipe"],
  });
  server.stdout.on("data", (chunk) => (serverOutput += chunk));
  server.stderr.on("data", (chunk) => (serverOutput += chunk));
  await Promise.all([waitForPort(9000), waitForPort(8888)]);

  userDataDir = mkdtempSync(path.join(tmpdir(), "vorlo-chromium-"));
  browser = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
  });
});

after(async () => {
  await browser?.close();
  if (userDataDir !== undefined) {
    rmSync(userDataDir, { recursive: true, force: true });
  }
  await stopServer();
});

test("a fresh page is assigned a new session, instance 1, and shows heartbeats", async (t) => {
  const page = await openViewer(t);

  const token = await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  assert.equal(await text(page, "instance-id"), "1");
  assert.equal(await text(page, "status"), "connected");
  // The first beat comes 5 s after the assignment and carries seq 0.
  assert.equal(await waitForText(page, "heartbeat-seq", /^\d+$/, 7_000), "0");
  assert.equal(await text(page, "session-token"), token);
});

test("after a reload the page comes back as the same viewer", async (t) => {
  const page = await openViewer(t);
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

/** Opens the frontend in a new tab; screenshots it and checks for page errors when the test ends. */
async function openViewer(t) {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  t.after(async () => {
    const name = t.name.replace(/[^a-z0-9]+/gi, "-");
    await page.screenshot({ path: path.join(outputDir, `${name}.png`) });
    await page.close();
    assert.deepEqual(pageErrors, [], "uncaught errors in the page");
  });
  await page.goto(pageUrl);
  return page;
}

async function text(page, testId) {
  return (await page.getByTestId(testId).textContent())?.trim();
}

async function waitForText(page, testId, pattern, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const shown = await text(page, testId);
    if (pattern.test(shown)) {
      return shown;
    }
    if (Date.now() > deadline) {
      assert.fail(
        `"${testId}" shows "${shown}" after ${timeoutMs} ms, expected ${pattern}; ` +
          `status "${await text(page, "status")}"\nserver output:\n${serverOutput}`,
      );
    }
    await sleep(100);
  }
}

async function waitForPort(port) {
  const deadline = Date.now() + 15_000;
  while (!(await canConnect(port))) {
    if (server.exitCode !== null || Date.now() > deadline) {
      assert.fail(`server is not listening on port ${port}\nserver output:\n${serverOutput}`);
    }
    await sleep(100);
  }
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// SIGTERM lets the host call stop(); a server that does not exit in time is killed.
async function stopServer() {
  if (server === undefined || server.exitCode !== null) {
    return;
  }
  const exited = new Promise((resolve) => server.once("exit", resolve));
  server.kill("SIGTERM");
  const stopped = await Promise.race([exited.then(() => true), sleep(10_000, false, { ref: false })]);
  if (!stopped) {
    server.kill("SIGKILL");
    await exited;
  }
}
