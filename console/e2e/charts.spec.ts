// The live charts, the precision plot and the fix times against a scripted
// antenna: 20 Hz attitude, 5 Hz epochs going from RTK float to fixed. A
// picture of each chart is kept in test-results/screens.

import { expect, test, type Locator } from "@playwright/test";
import { Shell, nmea } from "./pages";

const LAT = 52.85;
const LON = 5.31;

function ddmm(deg: number, digits: 3 | 2): string {
  const d = Math.floor(Math.abs(deg));
  const m = (Math.abs(deg) - d) * 60;
  return String(d).padStart(digits, "0") + m.toFixed(7).padStart(10, "0");
}

/** 100 ms of the antenna at time step `i`: two attitude samples, and an epoch every other step. */
function tick(i: number): string {
  const lines: string[] = [];
  for (let k = 0; k < 2; k++) {
    const t = (2 * i + k) / 20;
    lines.push(
      nmea(`PFEC,GPatt,${(90 + 10 * Math.sin(t / 3)).toFixed(2)},${(3 * Math.sin(t)).toFixed(2)},${(8 * Math.sin(t * 1.3)).toFixed(2)}`),
    );
    lines.push(nmea(`PFEC,GPhve,${(0.4 * Math.sin(t * 2)).toFixed(3)},A`));
  }
  if (i % 2 === 0) {
    const float = i < 40;
    const spread = float ? 0.08 : 0.01;
    const east = (float ? 0.25 : 0) + spread * Math.sin(i * 1.7);
    const north = (float ? -0.15 : 0) + spread * Math.cos(i * 2.3);
    const lat = LAT + north / 111_250;
    const lon = LON + east / (111_320 * Math.cos((LAT * Math.PI) / 180));
    const q = float ? 5 : 4;
    lines.push(
      nmea(`GNGGA,120000.00,${ddmm(lat, 2)},N,${ddmm(lon, 3)},E,${q},${float ? 14 : 17},${float ? "0.90" : "0.62"},1.2,M,46.8,M,1.0,0001`),
    );
    lines.push(nmea(`GPROT,${(12 * Math.sin(i / 10)).toFixed(1)},A`));
  }
  return lines.join("\r\n") + "\r\n";
}

async function stream(shell: Shell, from: number, to: number): Promise<void> {
  for (let i = from; i < to; i++) {
    await shell.feed(tick(i));
    await shell.page.waitForTimeout(100);
  }
}

function canvasPixels(chart: Locator): Promise<string> {
  return chart.locator("canvas").evaluate((c: HTMLCanvasElement) => c.toDataURL());
}

function picture(chart: Locator, name: string): Promise<Buffer> {
  return chart.screenshot({ path: `test-results/screens/chart-${name}.png` });
}

test("the position, attitude and correction screens draw their charts, with hover values, windows and pause", async ({ page }) => {
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  const shell = await new Shell(page).open({ lang: "en", replayOnConnect: false });
  await shell.connect();
  await shell.go("gnss");
  await stream(shell, 0, 70);

  const charts = shell.content.locator(".time-chart");
  await expect(charts).toHaveCount(4);
  await expect(charts.locator("canvas")).toHaveCount(4);
  for (const [i, name] of ["fix", "satellites", "hdop", "cn0"].entries()) await picture(charts.nth(i), name);

  // Hovering the fix chart shows the fix type at that time in its legend.
  const fix = charts.nth(0);
  const over = fix.locator(".u-over");
  const box = (await over.boundingBox())!;
  await over.hover({ position: { x: box.width * 0.97, y: box.height / 2 } });
  await expect(fix.locator(".u-legend .u-series").nth(1).locator(".u-value")).toHaveText("RTK fixé");

  // The precision card: the current (fixed) samples' figures, the float ones drawn apart.
  const precision = shell.content.locator(".precision-card");
  await expect(precision).toContainText("CEP95");
  await expect(precision.locator(".metric", { hasText: "CEP50" })).toContainText("cm");
  await expect(precision.locator(".metric", { hasText: "Samples" })).not.toContainText("—");
  await precision.screenshot({ path: "test-results/screens/chart-precision.png" });

  // Paused, a chart keeps its picture while data come in; resumed, it moves on.
  // (The bar's buttons may scroll the chart out of view, where it does not draw: it is brought back first.)
  const hdop = charts.nth(2);
  await shell.content.locator(".chart-bar button", { hasText: "PAUSE" }).first().click();
  await hdop.scrollIntoViewIfNeeded();
  const before = await canvasPixels(hdop);
  await stream(shell, 70, 80);
  expect(await canvasPixels(hdop)).toBe(before);
  await shell.content.locator(".chart-bar button", { hasText: "RESUME" }).first().click();
  await hdop.scrollIntoViewIfNeeded();
  await stream(shell, 80, 84);
  await expect.poll(() => canvasPixels(hdop)).not.toBe(before);
  await shell.content.locator(".chart-bar button", { hasText: "1 h" }).first().click();
  await expect(shell.content.locator(".chart-bar button", { hasText: "1 h" }).first()).toHaveAttribute("aria-pressed", "true");

  await shell.go("attitude");
  await stream(shell, 84, 110);
  const attitude = shell.content.locator(".time-chart");
  await expect(attitude).toHaveCount(4);
  for (const [i, name] of ["heading", "roll-pitch", "heave", "rate-of-turn"].entries()) await picture(attitude.nth(i), name);

  await shell.go("rtk");
  await stream(shell, 110, 120);
  const times = shell.content.locator(".fix-times");
  await expect(times.locator(".metric", { hasText: "First fix after connecting" })).not.toContainText("—");
  await expect(times.locator(".fix-segment")).not.toHaveCount(0);
  await times.screenshot({ path: "test-results/screens/chart-fix-times.png" });
  await picture(shell.content.locator(".time-chart").first(), "correction-age");
  expect(problems).toEqual([]);
});
