// Sharing in the real application: connected to the simulated antenna, the
// Sharing screen shows OpenCPN's line; plain TCP clients of the NMEA server
// and of the Signal K stream get sentences and deltas, and the screen
// counts them; sharing on the boat's network is turned on from the screen.
// The test command runs it in a network of its own.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connect, type Socket } from "node:net";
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

describe("sharing in the real application", () => {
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
