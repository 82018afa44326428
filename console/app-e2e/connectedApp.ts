// The set-up shared by the journeys that need a live link and a kept caster
// password: the simulated antenna, a Secret Service of the test's own (so the
// password is really stored and read back), and the real application
// connected to the antenna from its connection screen.

import type { AppSession, Harness } from "./harness";
import type { PageDriver } from "./page";
import type { PrivateSecretService } from "./secretService";
import type { SimulatedAntenna } from "./simulator";

export interface ConnectedAppParts {
  harness: Harness;
  antenna: SimulatedAntenna;
  secrets: PrivateSecretService;
  page: PageDriver;
}

/** Starts the antenna with `antennaArgs`, then the application, and connects them; the open session. */
export async function startConnectedApp(
  parts: ConnectedAppParts,
  antennaArgs: string[],
  onOpen: (app: AppSession) => void,
): Promise<AppSession> {
  const { harness, antenna, secrets, page } = parts;
  await antenna.start(antennaArgs);
  await secrets.start();
  await harness.start({ STELO_EXTRA_PORTS: antenna.link, DBUS_SESSION_BUS_ADDRESS: secrets.address });
  const app = await harness.open();
  onOpen(app);
  await page.go("connection");
  await page.click(".device-name", antenna.link);
  await page.waitConnected();
  return app;
}

/** Ends what startConnectedApp started, the application first. */
export async function stopConnectedApp(parts: ConnectedAppParts): Promise<void> {
  await parts.harness.stop();
  parts.antenna.stop();
  parts.secrets.stop();
}
