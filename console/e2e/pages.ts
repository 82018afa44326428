// Page models: what a test does with the console, in the user's terms.

import { expect, type Locator, type Page } from "@playwright/test";
import type { HostCommand, HostEventName } from "../logic/hostCommands";
import { installFakeBridge, type FakeHostHandle, type FakeHostOptions } from "./fakeBridge";

import type { ScreenId } from "../views/screens";

export type { ScreenId };

export const ALL_SCREENS: ScreenId[] = [
  "dashboard",
  "console",
  "gnss",
  "attitude",
  "mag",
  "rtk",
  "settings",
  "system",
  "about",
  "connection",
  "sharing",
];

/** An NMEA sentence with its checksum. */
export function nmea(body: string): string {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, "0")}`;
}

// Evaluated inside the page: the handle the fake host leaves there.
declare function fakeHost(): FakeHostHandle;

export class Shell {
  readonly sidebar: Locator;
  readonly content: Locator;
  readonly title: Locator;
  readonly back: Locator;
  readonly pill: Locator;
  readonly language: Locator;

  constructor(readonly page: Page) {
    this.sidebar = page.locator(".sidebar");
    this.content = page.locator(".content");
    this.title = page.locator(".screen-title");
    this.back = page.locator(".screen-title .back-button");
    this.pill = page.locator(".conn-pill");
    this.language = page.locator(".lang-row select");
  }

  async open(options: FakeHostOptions = {}): Promise<this> {
    await installFakeBridge(this.page, options);
    await this.page.goto("/");
    await expect(this.title).toBeVisible();
    return this;
  }

  navItem(id: ScreenId): Locator {
    return this.page.locator(`.nav-item[data-screen="${id}"]`);
  }

  async go(id: ScreenId): Promise<void> {
    if (id === "connection") await this.pill.click();
    else await this.navItem(id).click();
  }

  feed(text: string): Promise<void> {
    return this.page.evaluate((t) => fakeHost().feed(t), text);
  }

  emit(event: HostEventName, payload: unknown): Promise<void> {
    return this.page.evaluate(([e, p]) => fakeHost().emit(e, p), [event, payload] as const);
  }

  /** The host's next answer to `command` is a failure with `error`. */
  failNext(command: HostCommand, error: string): Promise<void> {
    return this.page.evaluate(([c, e]) => fakeHost().failNext(c, e), [command, error] as const);
  }

  stopReplay(): Promise<void> {
    return this.page.evaluate(() => fakeHost().stopReplay());
  }

  commands(): Promise<{ cmd: HostCommand; args: Record<string, unknown> }[]> {
    return this.page.evaluate(() => fakeHost().calls.slice());
  }

  async connect(portName = "/dev/rfcomm0"): Promise<void> {
    await this.go("connection");
    await this.page.locator(".device-name", { hasText: portName }).click();
    await expect(this.page.locator(".device-icon.connected")).toHaveCount(1);
  }

  async screenshot(name: string): Promise<void> {
    await this.page.screenshot({ path: `test-results/screens/${name}.png`, fullPage: false });
  }
}

export class Terminal {
  readonly output: Locator;
  readonly count: Locator;
  readonly input: Locator;
  readonly follow: Locator;

  constructor(readonly page: Page) {
    this.output = page.locator(".console-output");
    this.count = page.locator(".console-count");
    this.input = page.locator(".console-input input");
    this.follow = page.locator(".follow-chip");
  }

  filter(name: string): Locator {
    return this.page.locator(".console-toolbar .filter-chip", { hasText: new RegExp(`^${name}$`) });
  }

  async send(command: string): Promise<void> {
    await this.input.fill(command);
    await this.input.press("Enter");
  }
}
