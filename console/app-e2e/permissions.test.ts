// The real application run by an unprivileged user: a serial port the user
// may not open is explained on the connection screen (which group opens it,
// the command that adds the user, that a new login is needed); following
// that advice, the next session connects and works end to end.
//
// The port is the simulated antenna's pseudo-terminal, given the owner, group
// and mode udev gives a USB serial adapter. Creating the account and changing
// the device need root: without it the suite is skipped.

import { chmodSync, readlinkSync } from "node:fs";
import { dirname, join } from "node:path";
import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP_BINARY, Harness, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { IS_ROOT, PortAccount } from "./portAccount";
import { SimulatedAntenna } from "./simulator";

const USER = "stelo-e2e-crew";
const GROUP = "stelo-e2e-port";

describe.skipIf(!IS_ROOT)("a user who may not open the port", () => {
  const harness = new Harness();
  const antenna = new SimulatedAntenna();
  const account = new PortAccount(USER, GROUP);
  let app: AppSession;
  let launcher = "";
  let device = "";
  const { find, click, textOf, waitText, waitConnected, go, shot } = pageDriver(
    () => app,
    join(__dirname, "../test-results/app-permissions"),
  );

  /** Connects from the connection screen and waits for the refusal that contains `fragment`. */
  async function connectAndReadRefusal(fragment: string): Promise<string> {
    await go("connection");
    await click(".device-name", antenna.link);
    await waitText(".port-access .note.error", fragment);
    return (await textOf(".port-access .note.error")) ?? "";
  }

  beforeAll(async () => {
    account.create();
    await antenna.start(["--rate", "5"]);
    // The user must reach the link's folder, as they reach /dev.
    chmodSync(dirname(antenna.link), 0o755);
    device = readlinkSync(antenna.link);
    launcher = account.launcher(APP_BINARY);
    await harness.start({ STELO_EXTRA_PORTS: antenna.link });
    app = await harness.open(launcher);
  });

  afterAll(async () => {
    await harness.stop();
    antenna.stop();
    await account.dispose();
  });

  it("a port only its owner may open: the user is sent to an administrator", async () => {
    account.ownDevice(device, 0o600, null);
    const text = await connectAndReadRefusal("administrator");
    expect(text).toContain(`user ${USER} may not open ${antenna.link}`);
    expect(await textOf(".port-access-command")).toBeNull();
    await click(".back-button");
  });

  it("a port of a group the user is not in: the group, the exact command and a new login", async () => {
    account.ownDevice(device, 0o660);
    const text = await connectAndReadRefusal(`reserved for the group ${GROUP}`);
    expect(text).toContain(`user ${USER} may not open ${antenna.link}`);
    expect(text).toContain("log out and log in again");
    expect(await textOf(".port-access-command")).toBe(`sudo usermod -aG ${GROUP} ${USER}`);
    await shot("refused-join-group");
    // The terminal keeps the system's own words.
    await click(".back-button");
    await go("console");
    await waitText(".console-output", "Permission denied");
  });

  it("added to the group, the running session still may not: it says a new login is needed", async () => {
    account.joinPortGroup();
    const text = await connectAndReadRefusal(`user ${USER} is in the group ${GROUP}`);
    expect(text).toContain("Log out, log in again");
    expect(await textOf(".port-access-command")).toBeNull();
    await shot("refused-new-login");
    await click(".back-button");
  });

  it("after a new login the user connects, and the session works end to end", async () => {
    await app.quit();
    app = await harness.open(launcher);
    await go("connection");
    await click(".device-name", antenna.link);
    await waitConnected();
    expect(await textOf(".port-access")).toBeNull();
    await click(".back-button");
    await waitText(".dashboard-grid", "AVAILABLE");
    await waitFor(app, `!document.querySelector(".hero-heading .heading").textContent.includes("—")`);
    await go("console");
    const input = await find(".console-input input");
    await input.sendKeys("INFO", Key.ENTER);
    await waitText(".console-output", "SL INFO fw=2.4.1");
    await shot("connected-as-user");
  });
});
