// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOST_MESSAGE_HANDLER, type HostRequest } from "../logic/hostCommands";
import { AboutScreen } from "./AboutScreen";
import { renderScreen } from "./screenTestRig";

// The about screen talks to the host through the page's message handler:
// a handler stands in for the host and answers each open_url as told.
let answer: (url: string) => { ok: boolean; error?: string };
const posted: string[] = [];
const writeText = vi.fn(async (_text: string) => {});
const windowOpen = vi.fn();

beforeEach(() => {
  posted.length = 0;
  writeText.mockClear();
  windowOpen.mockClear();
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      [HOST_MESSAGE_HANDLER]: {
        postMessage: async (text: string) => {
          const request = JSON.parse(text) as HostRequest;
          if (request.cmd !== "open_url") return JSON.stringify({ ok: true, value: null });
          const { url } = (request as HostRequest<"open_url">).args;
          posted.push(url);
          return JSON.stringify(answer(url));
        },
      },
    },
  };
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  window.open = windowOpen;
});
afterEach(() => {
  cleanup();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

const link = (label: string) => screen.getByRole("button", { name: new RegExp(label) });
const noHandler = "Aucune application n'est enregistrée pour gérer ce fichier";

describe("opening the maker's addresses", () => {
  it("shows nothing more when the desktop opened the address", async () => {
    answer = () => ({ ok: true, value: null }) as never;
    const rig = await renderScreen(<AboutScreen />);
    fireEvent.click(link("SITE WEB"));
    await rig.settle();
    expect(posted).toEqual(["https://corvel.fr"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["SITE WEB", "https://corvel.fr", "https://corvel.fr"],
    ["CONTACT", "mailto:support@corvel.fr", "support@corvel.fr"],
  ])("%s: tells why the address did not open and offers it to copy", async (label, url, shown) => {
    answer = () => ({ ok: false, error: noHandler });
    const rig = await renderScreen(<AboutScreen />, { lang: "en" });
    fireEvent.click(link(label));
    await rig.settle();
    expect(posted).toEqual([url]);
    // No page of its own: the shell would refuse it and nothing would show.
    expect(windowOpen).not.toHaveBeenCalled();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Could not open the address");
    expect(alert.textContent).toContain(noHandler);
    const address = screen.getByRole("textbox", { name: "Address" }) as HTMLInputElement;
    expect(address.value).toBe(shown);
    expect(address.readOnly).toBe(true);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith(shown);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a later success clears the notice of an earlier failure", async () => {
    answer = (url) => (url.startsWith("mailto:") ? { ok: false, error: noHandler } : { ok: true });
    const rig = await renderScreen(<AboutScreen />);
    fireEvent.click(link("CONTACT"));
    await rig.settle();
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(link("SITE WEB"));
    await rig.settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
