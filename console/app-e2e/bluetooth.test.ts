// A Bluetooth antenna through the real application: BlueZ is the stand-in on
// a private bus (python-dbusmock), whose links are relayed to the simulated
// antenna's pseudo-terminal. The user pairs (here: the stand-in pairs) while
// the connection screen is open, connects, loses the link and gets it back,
// and turns the adapter on from the screen.

import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BluezStandIn, bluezStandInAvailable } from "./bluez";
import { Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";

const ADDRESS = "AA:BB:CC:DD:EE:01";
const PORT = `bluetooth:${ADDRESS}`;

const harness = new Harness();
const antenna = new SimulatedAntenna();
const bluez = new BluezStandIn();
// The desktop's Bluetooth settings: an entry that leaves a mark when started.
const desktop = mkdtempSync(join(tmpdir(), "stelo-desktop-"));
const opened = join(desktop, "settings-opened");
let app: AppSession;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-bluetooth"));
const { find, click, textOf, waitText, waitConnected, go } = page;

beforeAll(async () => {
  if (!bluezStandInAvailable()) return;
  mkdirSync(join(desktop, "applications"));
  writeFileSync(
    join(desktop, "applications", "blueman-manager.desktop"),
    `[Desktop Entry]\nType=Application\nName=Bluetooth Manager\nExec=/usr/bin/touch ${opened}\n`,
  );
  await antenna.start();
  await bluez.start();
  await bluez.mock("AddAdapter", "hci0", "boat-pc");
  await harness.start({
    DBUS_SYSTEM_BUS_ADDRESS: bluez.address,
    XDG_DATA_DIRS: `${desktop}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`,
  });
  app = await harness.open();
}, 90_000);

afterAll(async () => {
  await harness.stop();
  bluez.stop();
  antenna.stop();
  rmSync(desktop, { recursive: true, force: true });
});

describe.skipIf(!bluezStandInAvailable())("a Bluetooth antenna through BlueZ", () => {
  it("is listed when paired while the screen is open, connects, streams, and comes back after the link is lost", async () => {
    await go("connection");
    // Nothing paired yet: where pairing is done, and a way there.
    await waitText(".bluetooth-hint", "Pairing is done in the desktop's Bluetooth settings");
    await click(".bluetooth-hint .btn", "OPEN BLUETOOTH SETTINGS");
    for (let i = 0; i < 100 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 50));
    expect(existsSync(opened)).toBe(true);

    await bluez.mock("AddAntenna", "hci0", ADDRESS, "Stelo B3", "true", antenna.link);
    await find(".device-name", PORT, 10_000);
    expect(await textOf(".device-list")).toContain(`Stelo B3 (${ADDRESS}) - BluetoothPort`);
    expect(await textOf(".bluetooth-hint")).toBeNull();

    const autoReconnect = await find('.switch[aria-label="AUTO RECONNECT"]');
    if ((await autoReconnect.getAttribute("aria-checked")) !== "true") await autoReconnect.click();
    await click(".device-name", PORT);
    await waitConnected();
    // Both ways: the antenna's telemetry reaches the dashboard, and the
    // console's request for the configuration reaches the antenna.
    const configAsked = async () => ((await antenna.status()).commands?.CONFIG_GET ?? 0) as number;
    for (let i = 0; i < 50 && (await configAsked()) === 0; i++) await new Promise((r) => setTimeout(r, 200));
    expect(await configAsked()).toBeGreaterThan(0);
    expect((await antenna.status()).hostConnected).toBe(true);

    // Out of range: the link drops and the antenna does not answer for a while.
    await bluez.mock("SetConnectError", ADDRESS, "org.bluez.Error.Failed", "Page Timeout");
    await bluez.mock("DropLink", ADDRESS);
    await waitText(".reconnect-line", "RECONNECT ATTEMPT 1 / 5", 10_000);
    await bluez.mock("SetConnectError", ADDRESS, "''", "''");
    await waitConnected(20_000);
    expect(Number(/\d+/.exec(await bluez.mock("LinkCount", ADDRESS))?.[0])).toBeGreaterThanOrEqual(2);
  });

  it("says the adapter is off, with BlueZ's wording for the failure, and turns it on", async () => {
    await go("connection");
    await click(".btn", "DISCONNECT");
    await bluez.setPowered(false);
    await waitText(".bluetooth-hint", "The computer's Bluetooth is off.");
    await click(".device-name", PORT);
    await waitText(".note.error", "Le Bluetooth est éteint");

    await click(".bluetooth-hint .btn", "TURN BLUETOOTH ON");
    await waitFor(app, `!document.querySelector(".bluetooth-hint")`, 10_000);
    await click(".device-name", PORT);
    await waitConnected();
  });
});
