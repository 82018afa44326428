// Sharing in the real application: connected to the simulated antenna, the
// NMEA server is turned off and on from the Sharing screen, which shows
// OpenCPN's line; gpsd reading it reports the antenna's position and fix,
// and the screen counts it while it is there. Plain TCP clients of the NMEA
// server and of the Signal K stream get sentences and deltas, and the
// screen counts them; sharing on the boat's network is turned on from the
// screen. The test command runs it in a network of its own.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect, createServer, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Harness, invokeInPage, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { SimulatedAntenna } from "./simulator";

const harness = new Harness();
const antenna = new SimulatedAntenna();
let app: AppSession;
const page = pageDriver(() => app, join(__dirname, "../test-results/app-sharing"));
const { find, click, go, shot } = page;

/** A client of 127.0.0.1:`port` that keeps what it reads. */
function client(port: number): Promise<{ socket: Socket; text: () => string }> {
  return new Promise((resolve, reject) => {
    let text = "";
    const socket = connect({ host: "127.0.0.1", port }, () => resolve({ socket, text: () => text }));
    socket.setEncoding("utf8");
    socket.on("data", (chunk: string) => (text += chunk));
    socket.on("error", reject);
  });
}

async function until(done: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > end) throw new Error(`${what} did not happen`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A loopback port nobody listens on now. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

/** Debian's gpsd reading `source`, answering on a loopback port of its own;
 *  stopped by its pid. */
class Gpsd {
  private readonly dir = mkdtempSync(join(tmpdir(), "stelo-gpsd-"));
  private process?: ChildProcess;
  port = 0;

  async start(source: string): Promise<void> {
    this.port = await freePort();
    this.process = spawn("/usr/sbin/gpsd", ["-N", "-n", "-S", String(this.port), "-F", join(this.dir, "control.sock"), source], {
      stdio: ["ignore", "ignore", process.env.STELO_E2E_VERBOSE ? "inherit" : "ignore"],
    });
  }

  /** Watches gpsd's JSON reports until one satisfies `done`; that report. */
  async report(done: (r: Record<string, unknown>) => boolean, timeoutMs = 20_000): Promise<Record<string, unknown>> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const found = await new Promise<Record<string, unknown> | null>((resolve) => {
        let text = "";
        const socket = connect({ host: "127.0.0.1", port: this.port }, () => socket.write('?WATCH={"enable":true,"json":true};\n'));
        const finish = (r: Record<string, unknown> | null) => {
          clearTimeout(timer);
          socket.destroy();
          resolve(r);
        };
        const timer = setTimeout(() => finish(null), Math.max(100, end - Date.now()));
        socket.setEncoding("utf8");
        socket.on("data", (chunk: string) => {
          text += chunk;
          const lines = text.split("\n");
          text = lines.pop() ?? "";
          for (const line of lines) {
            try {
              const r = JSON.parse(line) as Record<string, unknown>;
              if (done(r)) return finish(r);
            } catch {
              // not a whole report
            }
          }
        });
        // gpsd takes a moment to listen.
        socket.on("error", () => setTimeout(() => finish(null), 200));
      });
      if (found) return found;
      if (Date.now() > end) throw new Error("gpsd gave no such report");
    }
  }

  /** Ends gpsd by its pid and waits for it. */
  async stop(): Promise<void> {
    const child = this.process;
    this.process = undefined;
    if (child?.pid !== undefined && child.exitCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      process.kill(child.pid, "SIGTERM");
      await Promise.race([ended, new Promise((r) => setTimeout(r, 5_000))]);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function copyLine(label: string): Promise<string> {
  return app.driver.executeScript<string>(
    `const i = document.querySelector('input[aria-label="' + arguments[0] + '"]'); return i ? i.value : "";`,
    label,
  );
}

beforeAll(async () => {
  await antenna.start(["--rate", "5"]);
  await harness.start({ STELO_EXTRA_PORTS: antenna.link });
  app = await harness.open();
  await go("connection");
  await click(".device-name", antenna.link);
  await page.waitConnected();
}, 90_000);

afterAll(async () => {
  await harness.stop();
  antenna.stop();
});

const nmeaSwitch = '[role="switch"][aria-label="NMEA 0183 server (TCP)"]';
const tcpClientsShown = `document.querySelectorAll('[data-output="tcp"] .sharing-clients li').length`;
/** The page expression of the value an output's card shows beside `label`. */
function metric(output: string, label: string): string {
  return `[...document.querySelectorAll('[data-output="${output}"] .metric')].find((m) => m.querySelector(".metric-label")?.textContent === "${label}").querySelector("strong").textContent`;
}

describe("sharing in the real application", () => {
  it("turns the NMEA server off and on from the screen, and gpsd reading it gives the antenna's fix and is counted", async () => {
    await go("sharing");
    await find('[data-output="tcp"]', "ACTIVE");
    await click(nmeaSwitch);
    await waitFor(app, `document.querySelector('${nmeaSwitch}').getAttribute("aria-checked") === "false"`);
    await find('[data-output="tcp"]', "STOPPED");
    await click(nmeaSwitch);
    await waitFor(app, `document.querySelector('${nmeaSwitch}').getAttribute("aria-checked") === "true"`);
    await find('[data-output="tcp"]', "ACTIVE");
    expect(await copyLine("For OpenCPN")).toBe("Network, TCP, 127.0.0.1, 10110");

    const gpsd = new Gpsd();
    try {
      await gpsd.start("tcp://127.0.0.1:10110");
      const tpv = await gpsd.report((r) => r.class === "TPV" && r.mode === 3 && typeof r.lat === "number");
      const boat = (await antenna.status()).boat as { lat: number; lon: number };
      expect(Math.abs((tpv.lat as number) - boat.lat)).toBeLessThan(0.01);
      expect(Math.abs((tpv.lon as number) - boat.lon)).toBeLessThan(0.01);
      const att = await gpsd.report((r) => r.class === "ATT" && typeof r.heading === "number");
      expect(att.heading as number).toBeGreaterThanOrEqual(0);
      expect(att.heading as number).toBeLessThan(360);

      // gpsd is the server's one client, on the screen with its address,
      // and what it was sent is counted there.
      await waitFor(app, `${tcpClientsShown} === 1`);
      await find('[data-output="tcp"] .sharing-clients', "127.0.0.1:");
      await waitFor(app, `Number(${metric("tcp", "SENTENCES SENT")}) > 0`);
      const state = await invokeInPage(app, "sharing_status");
      const tcp = "value" in state ? (state.value as { tcp: { clients: { bytesSent: number }[] } }).tcp : null;
      expect(tcp?.clients.length).toBe(1);
      expect(tcp?.clients[0].bytesSent).toBeGreaterThan(0);
      await shot("gpsd");
    } finally {
      await gpsd.stop();
    }
    // Gone, it is no longer counted.
    await waitFor(app, `${tcpClientsShown} === 0`);
  }, 90_000);

  it("shows OpenCPN's line, counts the clients that read both streams, and shares on the network from the screen", async () => {
    await go("sharing");
    await find('[data-output="tcp"]', "ACTIVE");
    expect(await copyLine("For OpenCPN")).toBe("Network, TCP, 127.0.0.1, 10110");
    expect(await copyLine("For a Signal K server")).toBe("Signal K, TCP, 127.0.0.1, 8375");

    const nmea = await client(10110);
    const signalk = await client(8375);
    try {
      await until(() => /\$GNGGA,[^\r\n]*\*[0-9A-F]{2}\r\n/.test(nmea.text()), "a GGA sentence");
      await until(() => nmea.text().includes("$GNHDT,"), "an HDT sentence");
      await until(() => signalk.text().includes('"navigation.attitude"'), "an attitude delta");
      const delta = JSON.parse(signalk.text().split("\r\n")[0]);
      expect(delta.context).toBe("vessels.self");
      expect(delta.updates[0].source.label).toBe("corvel-stelo");

      // The screen counts them, with their addresses.
      await find('[data-output="tcp"] .sharing-clients', "127.0.0.1:");
      await find('[data-output="signalk"] .sharing-clients', "127.0.0.1:");
      await shot("clients");

      await click('[role="switch"][aria-label="Share on the boat\'s network"]');
      await waitFor(
        app,
        `document.querySelector('[role="switch"][aria-label="Share on the boat\\'s network"]').getAttribute("aria-checked") === "true"`,
      );
      const state = await invokeInPage(app, "sharing_status");
      expect("value" in state && (state.value as { settings: { network: boolean } }).settings.network).toBe(true);
      const listening = "value" in state ? (state.value as { tcp: { listening: { address: string }[] } }).tcp.listening : [];
      expect(listening.map((e) => e.address)).not.toContain("127.0.0.1");
      // The loopback line stays good: the server listens on every interface.
      expect(await copyLine("For OpenCPN")).toBe("Network, TCP, 127.0.0.1, 10110");
      const again = await client(10110);
      await until(() => again.text().includes("$GNGGA,"), "a GGA sentence on the network's server");
      again.socket.destroy();
      await shot("network");

      await click('[role="switch"][aria-label="Share on the boat\'s network"]');
      await waitFor(
        app,
        `document.querySelector('[role="switch"][aria-label="Share on the boat\\'s network"]').getAttribute("aria-checked") === "false"`,
      );
    } finally {
      nmea.socket.destroy();
      signalk.socket.destroy();
    }
  }, 90_000);
});
