// The terminal under a live stream: it follows the newest line, holds still
// while paused, and still shows any part of the 1200 kept lines on scrolling.

import { expect, test } from "@playwright/test";
import { Shell, Terminal } from "./pages";

test("follows, pauses and scrolls through a full buffer", async ({ page }) => {
  const shell = await new Shell(page).open({ linesPerTick: 60, intervalMs: 50 });
  await shell.connect();
  await shell.go("console");
  const terminal = new Terminal(page);
  await terminal.filter("All").click();
  await expect(terminal.count).toHaveText("1200/1200 lines", { timeout: 10_000 });

  // Following: the output sits at its end and its last row is the newest line.
  const atEnd = () => terminal.output.evaluate((el) => Math.abs(el.scrollHeight - el.clientHeight - el.scrollTop) <= 1);
  await expect.poll(atEnd).toBe(true);

  await terminal.follow.click();
  await expect(terminal.follow).toHaveText("Pause");
  const frozen = await terminal.output.locator(".console-line").allTextContents();
  await page.waitForTimeout(300);
  expect(await terminal.output.locator(".console-line").allTextContents()).toEqual(frozen);
  await expect(terminal.count).toHaveText("1200/1200 lines");

  // Scrolling to the top of the snapshot shows its oldest lines.
  const oldest = await terminal.output.evaluate((el) => {
    el.scrollTop = 0;
    return el.scrollTop;
  });
  expect(oldest).toBe(0);
  await expect(terminal.output.locator(".console-line").first()).toBeInViewport();
  const firstTop = await terminal.output
    .locator(".console-line")
    .first()
    .evaluate((el) => (el as HTMLElement).offsetTop);
  expect(firstTop).toBe(0);

  // Copy puts every shown line on the clipboard, not only those in sight.
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.getByRole("button", { name: "Copy" }).click();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied.split("\n")).toHaveLength(1200);
  expect(copied.split("\n")[0]).toMatch(/^\d\d:\d\d:\d\d (RX|TX) /);

  await terminal.follow.click();
  await expect.poll(atEnd).toBe(true);
});
