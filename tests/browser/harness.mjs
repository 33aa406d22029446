// What every browser test needs: the real light server behind its Python host,
// Debian's headless Chromium, and polling reads of the page's test ids.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const repoRoot = path.resolve(import.meta.dirname, "../..");
const moduleDir = process.env.VORLO_MODULE_DIR ?? path.join(repoRoot, "build/src");
const outputDir = process.env.BROWSER_TEST_OUTPUT_DIR ?? tmpdir();
const pageUrl = "http://127.0.0.1:8888/";
const serverPorts = [9000, 8888];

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

// Sanitizer builds name their runtime; the Python that loads the module needs
// it preloaded (scripts/test-asan.sh).
function sanitizerPreload() {
  const runtime = process.env.VORLO_SANITIZER_PRELOAD;
  return runtime ? { LD_PRELOAD: runtime } : {};
}

// The ports are fixed, so a test process runs one server at a time; failure
// messages carry what it printed.
let server;
let serverOutput = "";

/**
 * The server and a browser for the tests of one file: started before its
 * first test, stopped after its last. With `sound`, XDG_RUNTIME_DIR must name
 * the test PulseAudio server, and `soundDir` is a folder for the file's
 * sounds. The fields are filled in before the first test.
 */
export function useServerAndBrowser({ sound = false } = {}) {
  const fixture = { browser: undefined, soundDir: undefined };
  before(async () => {
    if (sound) {
      assert.ok(process.env.XDG_RUNTIME_DIR, "XDG_RUNTIME_DIR must name the test PulseAudio server");
      fixture.soundDir = mkdtempSync(path.join(tmpdir(), "vorlo-sounds-"));
    }
    await startServer();
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    await stopServer();
    if (fixture.soundDir !== undefined) {
      rmSync(fixture.soundDir, { recursive: true, force: true });
    }
  });
  return fixture;
}

/** Starts the server with this process's environment and waits until both ports listen. */
export async function startServer() {
  assert.ok(
    existsSync(path.join(repoRoot, "www/build/index.html")),
    "www/build/index.html is missing: run `npm ci && npm run build` in www/",
  );
  for (const port of serverPorts) {
    assert.ok(!(await canConnect(port)), `port ${port} is already taken by another process`);
  }
  serverOutput = "";
  server = spawn("/usr/bin/python3", ["-c", hostScript], {
    cwd: hostDir,
    env: { ...process.env, PYTHONPATH: moduleDir, ...sanitizerPreload() },
    stdio: ["ignore", "pipe", "pipe"],
  });
  server.stdout.on("data", (chunk) => (serverOutput += chunk));
  server.stderr.on("data", (chunk) => (serverOutput += chunk));
  await Promise.all(serverPorts.map(waitForPort));
}

// SIGTERM lets the host call stop(); a server that does not exit in time is killed.
export async function stopServer() {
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

/** A Chromium with a throwaway profile; `close` removes the profile too. */
export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), "vorlo-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the frontend in a new tab, at `query` (such as "?session=abcd") and
 * the given viewport size; `prepare` sees the tab before the page loads.
 */
export async function openPage(browser, { query = "", viewport } = {}, prepare = () => {}) {
  const page = await browser.context.newPage();
  prepare(page);
  if (viewport !== undefined) {
    await page.setViewportSize(viewport);
  }
  await page.goto(pageUrl + query);
  return page;
}

/** Opens the frontend like `openPage`; screenshots it and checks for page errors when the test ends. */
export async function openViewer(browser, t, options) {
  const pageErrors = [];
  const page = await openPage(browser, options, (tab) => tab.on("pageerror", (error) => pageErrors.push(error.message)));
  t.after(async () => {
    await screenshot(page, t.name);
    await page.close();
    assert.deepEqual(pageErrors, [], "uncaught errors in the page");
  });
  return page;
}

/** Saves the page as BROWSER_TEST_OUTPUT_DIR/<name>.png, the name made file-safe. */
export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(outputDir, `${name.replace(/[^a-z0-9]+/gi, "-")}.png`) });
}

/**
 * Which of the named RemoteController methods the running server lacks: it
 * answers a method it does not have with UNIMPLEMENTED before reading the
 * request, and one it has with another status for an empty request.
 */
export async function missingCalls(methods) {
  const missing = [];
  for (const method of methods) {
    const response = await fetch(`http://127.0.0.1:9000/proto.grpc.RemoteController/${method}`, {
      method: "POST",
      headers: { "content-type": "application/grpc-web+proto", "x-grpc-web": "1" },
      body: new Uint8Array(5),
    });
    const body = Buffer.from(await response.arrayBuffer()).toString("latin1");
    const status = response.headers.get("grpc-status") ?? body.match(/grpc-status:\s*(\d+)/)?.[1];
    if (status === "12") {
      missing.push(method);
    }
  }
  return missing;
}

/** Skips the test, saying why, when the server lacks any of `methods`; returns whether it did. */
export async function skipUnlessServerOffers(t, methods) {
  const missing = await missingCalls(methods);
  if (missing.length > 0) {
    t.skip(`the server does not offer ${missing.join(", ")} yet`);
  }
  return missing.length > 0;
}

/** The session `token` as the server lists it (GetSessions over grpcio), or undefined. */
export function listedSession(token) {
  const stubsDir = path.join(moduleDir, "../python");
  const listing = JSON.parse(
    execFileSync("/usr/bin/python3", [path.join(import.meta.dirname, "session_listing.py"), stubsDir], { encoding: "utf8" }),
  );
  return (listing.sessions ?? []).find((session) => session.session_token?.token === token);
}

/** The elements whose right edge lies beyond the viewport, and whether the page scrolls sideways. */
export function overflowing(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll("body *")]
      .filter((node) => node.getClientRects().length > 0 && node.getBoundingClientRect().right > width + 0.5)
      .map((node) => `${node.tagName.toLowerCase()}${node.dataset.testid ? `[${node.dataset.testid}]` : ""}`);
    if (document.documentElement.scrollWidth > width) {
      wide.push(`page scrolls to ${document.documentElement.scrollWidth} px`);
    }
    return wide;
  });
}

/** Reads the text of the element with `testId` in a page, or in a part of one (a locator). */
export async function text(page, testId) {
  return (await page.getByTestId(testId).textContent())?.trim();
}

export async function waitForText(page, testId, pattern, timeoutMs) {
  return waitUntil(
    () => text(page, testId),
    (shown) => pattern.test(shown),
    timeoutMs,
    async (shown) => {
      const whole = typeof page.page === "function" ? page.page() : page;
      return `"${testId}" shows "${shown}", expected ${pattern}; status "${await text(whole, "status")}"`;
    },
  );
}

/**
 * Reads every 100 ms until `accept` holds for a reading and returns that reading;
 * after `timeoutMs` fails with `explain(last reading)` and the server's output.
 */
export async function waitUntil(read, accept, timeoutMs, explain) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const reading = await read();
    if (accept(reading)) {
      return reading;
    }
    if (Date.now() > deadline) {
      assert.fail(`after ${timeoutMs} ms: ${await explain(reading)}\nserver output:\n${serverOutput}`);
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
