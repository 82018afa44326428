// The caster password against a Secret Service that stops answering: the
// window must go on (the desktop's secret store can hang, or wait on an
// unlock prompt), what was typed must reach the store once it answers again,
// and a store that never answers must end in a clear notice, not a freeze.
// The daemon is real (gnome-keyring on a private bus); it is paused with
// SIGSTOP so that calls reach it and wait.

import { Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness, invokeInPage, waitFor, type AppSession } from "./harness";
import { pageDriver } from "./page";
import { PrivateSecretService } from "./secretService";

const harness = new Harness();
const secrets = new PrivateSecretService();
let app: AppSession;
const { find, go } = pageDriver(() => app, "");

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

/** The slowest of a few command round trips through the bridge, in ms. */
async function slowestRoundTrip(): Promise<number> {
  let slowest = 0;
  for (let i = 0; i < 5; i++) {
    const started = Date.now();
    await invokeInPage(app, "serial_status");
    slowest = Math.max(slowest, Date.now() - started);
    await delay(100);
  }
  return slowest;
}

async function typePassword(text: string): Promise<void> {
  const input = await find("#rtk-password");
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, "a"));
  await input.sendKeys(Key.BACK_SPACE, text);
}

function storedPassword(): Promise<unknown> {
  return invokeInPage(app, "credential_get");
}

beforeAll(async () => {
  await secrets.start();
  // Paused before the application starts: its first read of the password waits too.
  secrets.pause();
  await harness.start({ DBUS_SESSION_BUS_ADDRESS: secrets.address });
  app = await harness.open();
}, 90_000);

afterAll(async () => {
  try {
    await harness.stop();
  } finally {
    secrets.stop();
  }
});

describe("the caster password with a Secret Service that does not answer", () => {
  it("keeps the window answering, and stores what was typed once the service answers again", async () => {
    await go("rtk");
    await typePassword("typed-while-paused");
    await waitFor(app, `document.querySelector("#rtk-password").value === "typed-while-paused"`, 5_000);
    // Nothing here waits on the store: a frozen window would take the whole
    // call limit to answer each of these.
    expect(await slowestRoundTrip()).toBeLessThan(5_000);

    secrets.resume();
    let stored: unknown;
    for (let i = 0; i < 100; i++) {
      stored = await storedPassword();
      if ((stored as { value?: unknown }).value === "typed-while-paused") break;
      await delay(200);
    }
    expect(stored).toEqual({ value: "typed-while-paused" });
  });

  it("tells the user the password is kept for this session only when the service never answers", async () => {
    secrets.pause();
    await typePassword("never-stored");
    expect(await slowestRoundTrip()).toBeLessThan(5_000);
    await go("console");
    // The store gives up on a call after its limit; the notice follows.
    await waitFor(
      app,
      `[...document.querySelectorAll(".console-line .text")].some((e) => e.textContent.includes("Password kept for this session only") && e.textContent.includes("pas de réponse du service de secrets"))`,
      45_000,
    );
    // The page still holds the password for this session.
    await go("rtk");
    await waitFor(app, `document.querySelector("#rtk-password").value === "never-stored"`, 5_000);
    secrets.resume();
  });
});
