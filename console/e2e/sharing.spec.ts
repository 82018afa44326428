// The Sharing screen against the scripted host: what each output reports,
// the lines to copy into OpenCPN and a Signal K server, the network switch
// and its warning, the pause during a replay, and failures shown as the
// host words them.

import { expect, test } from "@playwright/test";
import { Shell } from "./pages";

declare function fakeHost(): { calls: { cmd: string; args: unknown }[] };

const output = (page: import("@playwright/test").Page, name: string) => page.locator(`[data-output="${name}"]`);

test("the servers' state and the lines for OpenCPN and Signal K; the network switch warns and lists the addresses", async ({ page }) => {
  const shell = await new Shell(page).open({ lang: "en", replayOnConnect: false });
  await shell.go("sharing");
  const nmea = output(page, "tcp");
  await expect(nmea).toContainText("ACTIVE");
  await expect(nmea).toContainText("127.0.0.1:10110");
  await expect(nmea.locator(".sharing-clients")).toContainText("127.0.0.1:50312");
  await expect(nmea).toContainText("1234");
  await expect(page.getByRole("textbox", { name: "For OpenCPN" })).toHaveValue("Network, TCP, 127.0.0.1, 10110");
  await expect(page.getByRole("textbox", { name: "For a Signal K server" })).toHaveValue("Signal K, TCP, 127.0.0.1, 8375");
  await expect(output(page, "discovery")).toContainText("only while sharing on the network is on");

  const network = page.getByRole("switch", { name: "Share on the boat's network" });
  await expect(network).toHaveAttribute("aria-checked", "false");
  await expect(page.getByText("Anyone on that network can then read the boat's position.")).toBeVisible();
  await network.click();
  await expect(network).toHaveAttribute("aria-checked", "true");
  const sent = await page.evaluate(() =>
    fakeHost()
      .calls.filter((c) => c.cmd === "sharing_set")
      .map((c) => c.args),
  );
  expect(sent).toEqual([{ settings: { network: true } }]);
  // Other machines type this machine's address.
  await expect(page.locator(".sharing-addresses")).toContainText("192.0.2.20");
  const openCpn = page.getByRole("textbox", { name: "For OpenCPN" });
  await expect(openCpn).toHaveCount(2);
  await expect(openCpn.nth(1)).toHaveValue("Network, TCP, 192.0.2.20, 10110");
  await expect(output(page, "discovery")).toContainText("Announced on the network as « Corvel Stelo »");

  // Turning the Signal K stream off sends only that member.
  await page.getByRole("switch", { name: "Signal K stream (TCP)" }).click();
  await expect(output(page, "signalk")).toContainText("STOPPED");
  await expect(page.getByRole("textbox", { name: "For a Signal K server" })).toHaveCount(0);
  const last = await page.evaluate(
    () =>
      fakeHost()
        .calls.filter((c) => c.cmd === "sharing_set")
        .at(-1)?.args,
  );
  expect(last).toEqual({ settings: { signalk: { enabled: false } } });

  // Signal K's own UDP output is one member deeper.
  const udp = page.getByRole("switch", { name: "Signal K over UDP broadcast" });
  await udp.click();
  await expect(udp).toHaveAttribute("aria-checked", "true");
  const deeper = await page.evaluate(
    () =>
      fakeHost()
        .calls.filter((c) => c.cmd === "sharing_set")
        .at(-1)?.args,
  );
  expect(deeper).toEqual({ settings: { signalk: { udp: { enabled: true } } } });
});

test("a replay pauses sharing unless replayed data is shared, which the screen then says; failures are shown as the host words them", async ({
  page,
}) => {
  const shell = await new Shell(page).open({ lang: "fr", replayOnConnect: false });
  await shell.go("sharing");
  await expect(output(page, "tcp")).toContainText("127.0.0.1:10110");
  const state = await page.evaluate(() =>
    (
      window as unknown as { webkit: { messageHandlers: { stelo: { postMessage(m: string): Promise<string> } } } }
    ).webkit.messageHandlers.stelo
      .postMessage(JSON.stringify({ cmd: "sharing_status", args: {} }))
      .then((r) => JSON.parse(r).value as Record<string, unknown>),
  );

  await shell.emit("sharing-state", { ...state, replaying: true, paused: true });
  await expect(page.getByRole("status")).toContainText("le partage est en pause");
  await shell.emit("sharing-state", {
    ...state,
    replaying: true,
    paused: false,
    settings: { ...(state.settings as object), shareReplayed: true },
  });
  await expect(page.getByRole("status")).toContainText("Les données relues sont partagées");
  await expect(page.getByRole("switch", { name: "Partager les données relues" })).toHaveAttribute("aria-checked", "true");

  const failure = "Port 10110 occupé et aucun port libre de 10111 à 10130";
  await shell.emit("sharing-state", {
    ...state,
    tcp: { ...(state.tcp as object), active: false, port: null, listening: [], clients: [], failure },
    discovery: { available: true, announced: false, name: null, services: [], failure: "Nom refusé par Avahi : Invalid service name" },
    settings: { ...(state.settings as object), network: true },
  });
  await expect(output(page, "tcp").getByRole("alert")).toContainText(failure);
  await expect(output(page, "tcp")).toContainText("ÉCHEC");
  await expect(page.getByRole("textbox", { name: "Pour OpenCPN" })).toHaveCount(0);
  await expect(output(page, "discovery").getByRole("alert")).toContainText("Nom refusé par Avahi : Invalid service name");
});
