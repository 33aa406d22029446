// The page on a phone and on a desktop: nothing wider than the screen, every
// control reachable with the keyboard, and text that stays readable.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openViewer, overflowing, useServerAndBrowser, waitForText } from "./harness.mjs";

const WIDTHS = [360, 390, 768, 1280];
// WCAG AA for normal text.
const MIN_CONTRAST = 4.5;

const fixture = useServerAndBrowser();

test("at every width from a phone to a desktop nothing sticks out sideways, whichever lights form shows", async (t) => {
  const page = await openViewer(fixture.browser, t, { viewport: { width: 360, height: 740 } });
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  // An error line too: lights cannot connect while no spectrum runs.
  await page.getByTestId("host").fill("192.168.1.50");
  await page.getByTestId("connect-lights").click();
  await waitForText(page, "lights-error", /^Could not connect the lights/, 2_000);
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 740 });
    for (const kind of ["ddp", "e131", "serial"]) {
      await page.getByTestId(`kind-${kind}`).check();
      assert.deepEqual(await overflowing(page), [], `at ${width} px with the ${kind} form`);
    }
  }
});

test("Tab reaches every control in reading order, and the lights kind changes with the arrow keys", async (t) => {
  const page = await openViewer(fixture.browser, t, { viewport: { width: 390, height: 740 } });
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll("a[href], button, input, select")]
      .filter((control) => !control.disabled && control.getClientRects().length > 0)
      // Tab enters a radio group once, at its checked radio.
      .filter((control) => control.type !== "radio" || control.checked)
      .map((control) => control.dataset.testid),
  );
  const reached = [];
  for (let press = 0; press < controls.length; press += 1) {
    await page.keyboard.press("Tab");
    reached.push(await page.evaluate(() => document.activeElement?.dataset.testid));
  }
  assert.deepEqual(reached, controls);

  await page.getByTestId("kind-ddp").focus();
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.getByTestId("kind-e131").isChecked(), true);
  assert.equal(await page.getByTestId("universe").isVisible(), true);
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.getByTestId("serial-port").isVisible(), true);
  assert.equal(await page.getByTestId("host").isVisible(), false);
});

test("every visible text, placeholders included, has a contrast of at least 4.5:1 to what is behind it", async (t) => {
  const page = await openViewer(fixture.browser, t, { viewport: { width: 1280, height: 900 } });
  await waitForText(page, "session-token", /^[a-z]{4}$/, 5_000);
  const failing = await page.evaluate((minimum) => {
    const channels = (color) => color.match(/[\d.]+/g).map(Number);
    const luminance = ([r, g, b]) => {
      const linear = (value) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const background = (node) => {
      for (let at = node; at !== null; at = at.parentElement) {
        const [r, g, b, a = 1] = channels(getComputedStyle(at).backgroundColor);
        if (a > 0 && !getComputedStyle(at).backgroundImage.startsWith("linear")) {
          return [r, g, b];
        }
      }
      return channels(getComputedStyle(document.documentElement).backgroundColor);
    };
    const contrast = (foreground, behind) => {
      const [light, dark] = [luminance(foreground), luminance(behind)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const texts = [...document.querySelectorAll("body *")].filter(
      (node) =>
        node.getClientRects().length > 0 &&
        !node.disabled &&
        [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim() !== ""),
    );
    const found = texts.map((node) => ({
      what: node.textContent.trim().slice(0, 40),
      ratio: contrast(channels(getComputedStyle(node).color), background(node)),
    }));
    const placeholders = [...document.querySelectorAll("input[placeholder]")].map((input) => ({
      what: `placeholder ${input.placeholder}`,
      ratio: contrast(channels(getComputedStyle(input, "::placeholder").color), background(input)),
    }));
    return [...found, ...placeholders].filter(({ ratio }) => ratio < minimum);
  }, MIN_CONTRAST);
  assert.deepEqual(failing, []);
});
