// The two drawings as the browser paints them: where the sky plot puts its
// satellites and how big it is, the horizon's size rules and its response to
// pitch and roll, and the animation ending with the screen.

import { expect, test, type Page } from "@playwright/test";
import { Shell, nmea } from "./pages";

async function pixel(page: Page, selector: string, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    ([sel, px, py]) => {
      const canvas = document.querySelector(sel) as HTMLCanvasElement;
      const ratio = canvas.width / canvas.clientWidth;
      const data = canvas.getContext("2d")!.getImageData(Math.round(px * ratio), Math.round(py * ratio), 1, 1).data;
      return Array.from(data);
    },
    [selector, x, y] as const,
  );
}

async function setWidth(page: Page, selector: string, width: number): Promise<void> {
  await page.locator(selector).evaluate((el, w) => {
    (el as HTMLElement).style.width = `${w}px`;
  }, width);
}

async function openScreen(page: Page, screen: "gnss" | "attitude"): Promise<Shell> {
  const shell = await new Shell(page).open({ replayOnConnect: false });
  await shell.connect();
  await shell.go(screen);
  return shell;
}

const USED_AND_UNUSED = [nmea("GNGSA,A,3,05,,,,,,,,,,,,1.0,0.6,0.8,1"), nmea("GPGSV,1,1,02,05,90,000,45,07,45,090,40")].join("\r\n");

test("sky plot: zenith in the centre, east to the right, 420 px for an 800 px parent", async ({ page }) => {
  const shell = await openScreen(page, "gnss");
  await setWidth(page, ".sky-plot-box", 800);
  await shell.feed(USED_AND_UNUSED + "\r\n");
  const canvas = page.locator("canvas.sky-plot");
  await expect.poll(() => canvas.evaluate((c) => (c as HTMLCanvasElement).clientWidth)).toBe(420);
  expect(await canvas.evaluate((c) => (c as HTMLCanvasElement).clientHeight)).toBe(420);

  // R = 420/2 − 26 = 184. The used GPS satellite at elevation 90 fills the centre in its colour
  // (polled: the screens hear of new data up to a display interval after it came in, and the
  // plot may take its new size before its new satellites).
  await expect.poll(() => pixel(page, "canvas.sky-plot", 210, 213)).toEqual([57, 208, 132, 255]);
  // Elevation 45, azimuth 90: half-way out, to the right, faintly filled (15 %).
  const east = await pixel(page, "canvas.sky-plot", 210 + 92, 213);
  // (the canvas keeps premultiplied colour, so faint pixels read back a little off)
  [57, 208, 132].forEach((c, i) => expect(Math.abs(east[i] - c)).toBeLessThanOrEqual(6));
  expect(east[3]).toBeGreaterThan(30);
  expect(east[3]).toBeLessThan(45);
  // Nothing on the mirrored point to the west.
  expect((await pixel(page, "canvas.sky-plot", 210 - 92, 213))[3]).toBe(0);
  await expect(page.locator(".legend")).toHaveText("GPS");

  // A narrower parent gives a smaller chart at the next drawing.
  await setWidth(page, ".sky-plot-box", 300);
  await shell.feed(nmea("GPGSV,1,1,02,05,90,000,44,07,45,090,40") + "\r\n");
  await expect.poll(() => canvas.evaluate((c) => (c as HTMLCanvasElement).clientWidth)).toBe(300);
  await expect.poll(() => pixel(page, "canvas.sky-plot", 150, 153)).toEqual([57, 208, 132, 255]);
});

test.describe("on a high-density screen", () => {
  test.use({ deviceScaleFactor: 2 });
  test("the sky plot's backing store follows the pixel ratio", async ({ page }) => {
    const shell = await openScreen(page, "gnss");
    await setWidth(page, ".sky-plot-box", 800);
    await shell.feed(USED_AND_UNUSED + "\r\n");
    const canvas = page.locator("canvas.sky-plot");
    await expect.poll(() => canvas.evaluate((c) => (c as HTMLCanvasElement).width)).toBe(840);
    expect(await canvas.evaluate((c) => (c as HTMLCanvasElement).clientWidth)).toBe(420);
    await expect.poll(() => pixel(page, "canvas.sky-plot", 210, 213)).toEqual([57, 208, 132, 255]);
  });
});

test("horizon: 400 → 260, 600 → 330, 800 → 380", async ({ page }) => {
  await openScreen(page, "attitude");
  const canvas = page.locator("canvas.horizon");
  for (const [width, height] of [
    [400, 260],
    [600, 330],
    [800, 380],
  ]) {
    await setWidth(page, ".horizon-frame", width);
    await expect
      .poll(() => canvas.evaluate((c) => [(c as HTMLCanvasElement).clientWidth, (c as HTMLCanvasElement).clientHeight]))
      .toEqual([width, height]);
  }
});

function isSky(rgba: number[]): boolean {
  return rgba[2] > 150;
}

test("horizon: level at rest, lower with the bow up, tilted clockwise with roll to starboard", async ({ page }) => {
  const shell = await openScreen(page, "attitude");
  await setWidth(page, ".horizon-frame", 600);
  // 600 × 330: centre (300, 165), dial radius y = 0.82 × 159, k = y / 32 px per degree.
  const dial = 0.82 * 159;
  const k = dial / 32;
  const x = 300 + 0.7 * dial;
  const xl = 300 - 0.7 * dial;
  const at = (px: number, py: number) => pixel(page, "canvas.horizon", px, py);
  // Both sides of the line in one reading: the picture may still change
  // after the sky first shows above it (read apart, this failed once on a
  // loaded machine with sky on both sides).
  await expect.poll(async () => [isSky(await at(x, 161)), isSky(await at(x, 169))]).toEqual([true, false]);

  // The horizon eases towards a new attitude: wait for the whole of the
  // expected picture, not for its first pixel to move.
  await shell.feed(nmea("YDXDR,A,10.0,D,PTCH") + "\r\n");
  await expect
    .poll(async () => [isSky(await at(x, 169)), isSky(await at(x, 165 + 10 * k - 4)), isSky(await at(x, 165 + 10 * k + 4))])
    .toEqual([true, true, false]);

  await shell.feed([nmea("YDXDR,A,0.0,D,PTCH"), nmea("YDXDR,A,20.0,D,ROLL")].join("\r\n") + "\r\n");
  // The right-hand side drops, the left-hand side rises.
  await expect.poll(async () => [isSky(await at(x, 165 + 20)), isSky(await at(xl, 165 - 20))]).toEqual([true, false]);
  await expect(page.locator(".attitude-tiles")).toContainText("20,0");
});

test("the horizon moves only while the boat heaves, and stops when the screen is left", async ({ page }) => {
  await page.addInitScript(() => {
    const w = window as unknown as { __frames: number };
    w.__frames = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => {
      w.__frames++;
      return request(cb);
    };
  });
  const shell = await new Shell(page).open();
  const frames = () => page.evaluate(() => (window as unknown as { __frames: number }).__frames);
  await shell.go("attitude");
  // At rest it draws once and asks for no frames; a heaving boat bobs it.
  await page.waitForTimeout(300);
  const still = await frames();
  await page.waitForTimeout(300);
  expect(await frames()).toBe(still);
  await shell.feed(nmea("YDXDR,D,0.8,M,HEAVE") + "\r\n");
  await expect.poll(frames).toBeGreaterThan(still + 5);
  await shell.go("dashboard");
  await page.waitForTimeout(100);
  const afterLeaving = await frames();
  await page.waitForTimeout(600);
  expect(await frames()).toBe(afterLeaving);
});
