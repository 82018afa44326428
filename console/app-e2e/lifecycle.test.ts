// However the program ends (its window closed, or asked to stop by a
// signal), it lets go of the antenna's serial port, so the next open of the
// port succeeds. The program runs as an unprivileged user: for root the
// port's exclusive flag, which is what would stay behind, does not count.

import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, chownSync, readFileSync, realpathSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness, invokeInPage, waitFor, type AppSession, type RunAs } from "./harness";
import { SimulatedAntenna } from "./simulator";

const TEST_USER = "stelo-test";
const CLOSE_WINDOW = join(__dirname, "close-window.py");

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

function lookUp(name: string): RunAs | undefined {
  const id = (flag: string) => spawnSync("id", [flag, name], { encoding: "utf8" });
  const uid = id("-u");
  const gid = id("-g");
  if (uid.status !== 0 || gid.status !== 0) return undefined;
  return { uid: Number(uid.stdout.trim()), gid: Number(gid.stdout.trim()) };
}

/** The account the program runs as: this one when it is not root, else a
 *  system account made for the purpose. A string says why there is none. */
function unprivilegedUser(): RunAs | undefined | string {
  if (process.getuid!() !== 0) return undefined;
  const existing = lookUp(TEST_USER);
  if (existing) return existing;
  const made = spawnSync("useradd", ["--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER], {
    encoding: "utf8",
  });
  return lookUp(TEST_USER) ?? `cannot create the user ${TEST_USER}: ${made.stderr || made.error}`;
}

const user = unprivilegedUser();
if (typeof user === "string") console.warn(`skipping the port release tests: ${user}`);

/** Opens `device` for reading and writing as `who`, as the next program would. */
function openAs(who: RunAs | undefined, device: string): { ok: boolean; reason: string } {
  const result = spawnSync("sh", ["-c", 'exec 3<>"$1"', "sh", device], {
    encoding: "utf8",
    ...(who ? { uid: who.uid, gid: who.gid } : {}),
  });
  return { ok: result.status === 0, reason: result.stderr.trim() };
}

function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

describe.skipIf(typeof user === "string")("ending the program while connected", () => {
  const runAs = typeof user === "string" ? undefined : user;
  const harness = new Harness(runAs);
  const timings: string[] = [];

  beforeAll(() => harness.start());
  afterAll(async () => {
    await harness.stop();
    if (timings.length) console.log(`port released after: ${timings.join(", ")}`);
  });

  const ways: [string, (pid: number) => void][] = [
    [
      "closing the window",
      (pid) =>
        execFileSync("/usr/bin/python3", [CLOSE_WINDOW, String(pid), "Corvel Stelo"], {
          env: { ...process.env, DISPLAY: harness.displayName },
        }),
    ],
    ["SIGTERM", (pid) => process.kill(pid, "SIGTERM")],
    ["SIGINT", (pid) => process.kill(pid, "SIGINT")],
    ["SIGHUP", (pid) => process.kill(pid, "SIGHUP")],
  ];

  it.each(ways)("%s releases the port", async (way, end) => {
    // An antenna of its own: a port left behind must not fail the next way.
    const antenna = new SimulatedAntenna();
    await antenna.start();
    const device = realpathSync(antenna.link);
    if (runAs) {
      chmodSync(dirname(antenna.link), 0o755);
      chownSync(device, runAs.uid, runAs.gid);
    }
    const app = await harness.open();
    try {
      await endWhileConnected(app, antenna.link, device, way, end);
    } finally {
      await app.quit();
      antenna.stop();
    }
  });

  async function endWhileConnected(app: AppSession, link: string, device: string, way: string, end: (pid: number) => void): Promise<void> {
    const pid = harness.appPid()!;
    expect(pid).toBeGreaterThan(0);
    const connected = await invokeInPage(app, "connect_serial", { portName: link, baudRate: 115200 });
    expect(connected).toEqual({ value: null });
    await waitFor(app, "document.body.textContent.length > 0");
    // While the program holds it, the port refuses this user: the check
    // below would see a port left behind.
    const busy = openAs(runAs, device);
    expect(busy.ok).toBe(false);
    expect(busy.reason).toMatch(/busy/i);

    // From the moment the request has left (the window's close request is
    // flushed to the display by then), not counting the helper's own start.
    end(pid);
    const started = Date.now();
    while (running(pid) && Date.now() - started < 10_000) await delay(5);
    const took = Date.now() - started;
    expect(running(pid)).toBe(false);
    timings.push(`${way} ${took} ms`);

    const reopened = openAs(runAs, device);
    expect(reopened.reason).toBe("");
    expect(reopened.ok).toBe(true);
  }
});
