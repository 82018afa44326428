// Drives the console's page the way a user does: finds what is on screen,
// clicks and types, waits (always for a bounded time) for texts to appear.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { WebElement } from "selenium-webdriver";
import { waitFor, type AppSession } from "./harness";

const FIND = `
  const [css, text] = arguments;
  return [...document.querySelectorAll(css)].find((e) => !text || e.textContent.includes(text)) || null;
`;

export interface PageDriver {
  /** The first element matching css (and holding text), once it exists. */
  find(css: string, text?: string, timeoutMs?: number): Promise<WebElement>;
  click(css: string, text?: string): Promise<void>;
  /** The text of the first element matching css; null when there is none. */
  textOf(css: string): Promise<string | null>;
  waitText(css: string, text: string, timeoutMs?: number): Promise<void>;
  /** Waits for the link to be up ("DISCONNECTED" contains "CONNECTED", so no waitText). */
  waitConnected(timeoutMs?: number): Promise<void>;
  /** Opens a screen from the sidebar ("connection" through the connection pill). */
  go(screen: string): Promise<void>;
  shot(name: string): Promise<void>;
}

/** `session` is read on every call, so the driver follows a restarted application. */
export function pageDriver(session: () => AppSession, shotsDir: string): PageDriver {
  const page: PageDriver = {
    async find(css, text = "", timeoutMs = 15_000) {
      await waitFor(
        session(),
        `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.includes(${JSON.stringify(text)}))`,
        timeoutMs,
      );
      return session().driver.executeScript<WebElement>(FIND, css, text);
    },
    async click(css, text = "") {
      await (await page.find(css, text)).click();
    },
    textOf(css) {
      return session().driver.executeScript<string | null>(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        css,
      );
    },
    async waitText(css, text, timeoutMs = 15_000) {
      await waitFor(
        session(),
        `(document.querySelector(${JSON.stringify(css)}) || {}).textContent?.includes(${JSON.stringify(text)})`,
        timeoutMs,
      );
    },
    async waitConnected(timeoutMs = 15_000) {
      // The pill's state word alone, without the recording mark.
      await waitFor(
        session(),
        `[...(document.querySelector(".conn-pill")?.childNodes ?? [])].filter((n) => !n.classList?.contains("rec-mark")).map((n) => n.textContent).join("").trim() === "CONNECTED"`,
        timeoutMs,
      );
    },
    async go(screen) {
      // A screen's script loads on its first visit; the sidebar marks it once it shows.
      if (screen === "connection") {
        await page.click(".conn-pill");
        await waitFor(session(), `!document.querySelector(".nav-item.active")`);
      } else {
        await page.click(`.nav-item[data-screen="${screen}"]`);
        await waitFor(session(), `!!document.querySelector(${JSON.stringify(`.nav-item.active[data-screen="${screen}"]`)})`);
      }
    },
    async shot(name) {
      mkdirSync(shotsDir, { recursive: true });
      // Painted without a compositor, the web view hands WebDriver a picture
      // only when it paints again: a still page would keep it waiting, so a
      // change nobody sees makes it paint.
      await session().driver.executeScript(
        `setTimeout(() => { const s = document.documentElement.style; s.outline = s.outline ? "" : "1px solid transparent"; }, 50);`,
      );
      writeFileSync(join(shotsDir, `${name}.png`), await session().driver.takeScreenshot(), "base64");
    },
  };
  return page;
}
