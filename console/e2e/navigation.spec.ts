// Getting around the console: the sidebar, the dashboard's cards, the back
// button, the connection pill and the brand image.

import { expect, test } from "@playwright/test";
import { Shell, Terminal } from "./pages";

test("sidebar, dashboard cards and the back button lead where they should", async ({ page }) => {
  const shell = await new Shell(page).open();
  await expect(shell.back).toHaveCount(0);
  await expect(shell.navItem("dashboard")).toHaveClass(/active/);

  await shell.go("rtk");
  await expect(shell.title).toHaveText("RTK CORRECTION");
  await expect(shell.navItem("rtk")).toHaveClass(/nav-item sub active/);
  await expect(shell.navItem("dashboard")).not.toHaveClass(/active/);
  await expect(shell.back).toHaveAttribute("title", "Back");
  await shell.back.click();
  await expect(shell.title).toHaveText("DASHBOARD");

  // Four cards open a screen, two do not.
  const cards: [string, string][] = [
    ["BLUETOOTH", "CONNECTION"],
    ["POSITION", "POSITION"],
    ["HEADING & ATTITUDE", "HEADING & ATTITUDE"],
    ["SYSTEM", "SYSTEM"],
  ];
  for (const [card, title] of cards) {
    await page.locator(".dashboard-grid .card-header", { hasText: new RegExp(`^${card}$`) }).click();
    await expect(shell.title).toHaveText(title);
    await expect(shell.back).toBeVisible();
    await shell.back.click();
    await expect(shell.title).toHaveText("DASHBOARD");
  }
  await expect(page.locator(".dashboard-grid .card.clickable")).toHaveCount(4);
  await page.locator(".dashboard-grid .card-header", { hasText: /^MAP$/ }).click();
  await expect(shell.title).toHaveText("DASHBOARD");
});

test("the connection pill follows the link and opens the connection screen", async ({ page }) => {
  const shell = await new Shell(page).open();
  const dot = shell.pill.locator(".conn-dot");
  await expect(shell.pill).toHaveText("DISCONNECTED");
  await expect(dot).toHaveCSS("background-color", "rgb(110, 122, 134)");

  await shell.pill.click();
  await expect(shell.title).toHaveText("CONNECTION");
  // No sidebar entry is marked while the connection screen shows.
  await expect(page.locator(".nav-item.active")).toHaveCount(0);

  await page.locator(".device-name", { hasText: "/dev/ttyUSB0" }).click();
  await expect(shell.pill).toHaveText("CONNECTED");
  await expect(dot).toHaveCSS("background-color", "rgb(57, 208, 132)");
  await expect(page.locator(".device-row").filter({ hasText: "/dev/ttyUSB0" }).locator(".check")).toBeVisible();
  await expect(page.locator(".check")).toHaveCount(1);
  await expect(shell.content).toContainText("115200 baud");

  // The host loses the port: the pill turns to the error colour.
  await shell.emit("serial-state", { state: "error", message: "Port serie perdu" });
  await expect(shell.pill).toHaveText("ERROR");
  await expect(dot).toHaveCSS("background-color", "rgb(229, 72, 77)");
  await expect(shell.content).toContainText("Port serie perdu");

  await page.locator(".device-name", { hasText: "/dev/rfcomm0" }).click();
  await expect(shell.pill).toHaveText("CONNECTED");
  await page.getByRole("button", { name: "DISCONNECT" }).click();
  await expect(shell.pill).toHaveText("DISCONNECTED");
  await expect(page.locator(".check")).toHaveCount(0);
});

test("a screen left and opened again starts afresh; the store's data stays", async ({ page }) => {
  const shell = await new Shell(page).open({ replayOnConnect: false });
  await shell.connect();
  await shell.go("console");
  const terminal = new Terminal(page);
  await terminal.filter("All").click();
  await terminal.input.fill("HALF TYPED");
  await shell.go("dashboard");
  await shell.go("console");
  await expect(terminal.filter("Stelo")).toHaveClass(/active/);
  await expect(terminal.input).toHaveValue("");
  await expect(terminal.output).toContainText("CONFIG_GET");
});

test("the terminal sends a typed command and shows the antenna's answer", async ({ page }) => {
  const shell = await new Shell(page).open({ replayOnConnect: false });
  await shell.connect();
  await shell.go("console");
  const terminal = new Terminal(page);
  await terminal.send("INFO");
  await expect(terminal.input).toHaveValue("");
  await expect(page.locator(".console-line.sent", { hasText: /^\d\d:\d\d:\d\dINFO$/ })).toHaveCount(1);
  await expect(terminal.output).toContainText("SL INFO fw=2.4.1");
  await shell.go("system");
  await expect(shell.content).toContainText("2.4.1");
  expect((await shell.commands()).filter((c) => c.cmd === "send_line").map((c) => c.args.line)).toContain("INFO");
});

test("a broken brand image is hidden and the sidebar keeps working", async ({ page }) => {
  await page.route("**/logo_light.png", (route) => route.fulfill({ status: 404, body: "" }));
  const shell = await new Shell(page).open();
  await expect(page.locator(".brand img")).toBeHidden();
  await expect(page.locator(".brand")).toHaveCount(1);
  await shell.go("about");
  await expect(shell.title).toHaveText("ABOUT");
});

test("the about screen asks the host to open the maker's addresses", async ({ page }) => {
  const shell = await new Shell(page).open();
  await shell.go("about");
  await page.locator(".about-link", { hasText: "SITE WEB" }).click();
  await page.locator(".about-link", { hasText: "CONTACT" }).click();
  await expect
    .poll(async () => (await shell.commands()).filter((c) => c.cmd === "open_url").map((c) => c.args.url))
    .toEqual(["https://corvel.fr", "mailto:support@corvel.fr"]);
  await expect(shell.content).toContainText(`© ${new Date().getFullYear()} Corvel Zode`);
});

test("an address the desktop cannot open is shown with the reason, to copy", async ({ page }) => {
  const shell = await new Shell(page).open();
  await shell.go("about");
  await shell.failNext("open_url", "No application is registered as handling this file");
  await page.locator(".about-link", { hasText: "SITE WEB" }).click();
  const notice = page.getByRole("alert");
  await expect(notice).toContainText("Could not open the address");
  await expect(notice).toContainText("No application is registered as handling this file");
  await expect(notice.getByRole("textbox", { name: "Address" })).toHaveValue("https://corvel.fr");
  // Nothing else opened: the console is the only page.
  expect(page.context().pages()).toHaveLength(1);
});
