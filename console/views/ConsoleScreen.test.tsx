// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConsoleMessage, RtkTrafficEntry } from "../logic/store";
import { ConsoleScreen } from "./ConsoleScreen";
import { JUMP_INTERVAL_MS } from "./jumpScroll";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

let writeText: ReturnType<typeof vi.fn>;
beforeEach(() => {
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

const GGA = "$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56";

function messages(count: number, stelo: number, start = 1): ConsoleMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: start + i,
    text: i < stelo ? `SL DIAG n=${i}` : GGA,
    timestamp: "10:00:00",
    isSent: false,
  }));
}

const chip = (name: string) => screen.getByRole("button", { name });
const count = () => document.querySelector(".console-count")!.textContent;
const shownTexts = () => [...document.querySelectorAll(".console-line .text")].map((e) => e.textContent);

describe("terminal", () => {
  it("counts the lines its filter shows against the source list", async () => {
    const rig = await renderScreen(<ConsoleScreen />, { state: { consoleMessages: messages(340, 12) } });
    expect(count()).toBe("12/340 lignes");
    fireEvent.click(chip("NMEA"));
    expect(count()).toBe("328/340 lignes");
    fireEvent.click(chip("Tout"));
    expect(count()).toBe("340/340 lignes");
    rig.set({ consoleMessages: messages(3, 0) });
    fireEvent.click(chip("Stelo"));
    expect(screen.getByText("Aucune ligne pour ce filtre.")).toBeTruthy();
    rig.set({ consoleMessages: [] });
    expect(screen.getByText("Aucune donnée reçue.")).toBeTruthy();
  });

  it("marks sent lines and shows only what the filter admits", async () => {
    await renderScreen(<ConsoleScreen />, {
      state: {
        consoleMessages: [
          { id: 1, text: "INFO", timestamp: "10:00:00", isSent: true },
          { id: 2, text: GGA, timestamp: "10:00:01", isSent: false },
          { id: 3, text: "sl info fw=1.2", timestamp: "10:00:02", isSent: false },
          { id: 4, text: "noise", timestamp: "10:00:03", isSent: false },
        ],
      },
    });
    expect(shownTexts()).toEqual(["INFO", "sl info fw=1.2"]);
    expect(document.querySelectorAll(".console-line.sent")).toHaveLength(1);
    fireEvent.click(chip("NMEA"));
    expect(shownTexts()).toEqual([GGA]);
  });

  it("freezes the view while paused; clearing empties the snapshot and the store", async () => {
    const rig = await renderScreen(<ConsoleScreen />, { state: { consoleMessages: messages(5, 5) } });
    fireEvent.click(chip("Suivi"));
    expect(chip("Pause").classList.contains("active")).toBe(false);
    rig.set({ consoleMessages: messages(9, 9) });
    expect(count()).toBe("5/5 lignes");
    expect(shownTexts()).toHaveLength(5);

    // The RTK view ignores the pause and keeps it for when the user comes back.
    fireEvent.click(chip("RTK"));
    expect(count()).toBe("0 lignes");
    fireEvent.click(chip("Stelo"));
    expect(count()).toBe("5/5 lignes");

    fireEvent.click(chip("Effacer"));
    expect(rig.store.getState().consoleMessages).toEqual([]);
    expect(count()).toBe("0/0 lignes");
    expect(screen.getByText("Aucune donnée reçue.")).toBeTruthy();

    fireEvent.click(chip("Pause"));
    rig.set({ consoleMessages: messages(2, 2, 50) });
    expect(count()).toBe("2/2 lignes");
  });

  it("a following log that moves by more than its window jumps at most every interval, keeps its row elements and shows the newest lines in place", async () => {
    const batch = (from: number) =>
      Array.from({ length: 400 }, (_, i) => ({ id: from + i, text: `SL N=${from + i}`, timestamp: "10:00:00", isSent: false }));
    const rig = await renderScreen(<ConsoleScreen />, { state: { consoleMessages: batch(1) } });
    const rows = () => [...document.querySelectorAll<HTMLElement>(".log-rows > .console-line")];
    const before = rows();
    rig.set({ consoleMessages: batch(1001) });
    // Flooded right after a redraw: the log holds still until its interval is over.
    expect(shownTexts()).toContain("SL N=400");
    await act(() => new Promise((resolve) => setTimeout(resolve, JUMP_INTERVAL_MS + 50)));
    const after = rows();
    expect(new Set(after)).toEqual(new Set(before));
    const byPlace = after.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
    const texts = byPlace.map((r) => r.querySelector(".text")!.textContent);
    expect(texts.at(-1)).toBe("SL N=1400");
    expect(texts).toEqual(texts.map((_, i) => `SL N=${1401 - texts.length + i}`));
  });

  it("resuming shows the live list with the lines that came in meanwhile", async () => {
    const rig = await renderScreen(<ConsoleScreen />, { state: { consoleMessages: messages(2, 2) } });
    fireEvent.click(chip("Suivi"));
    rig.set({ consoleMessages: messages(7, 7) });
    fireEvent.click(chip("Pause"));
    expect(count()).toBe("7/7 lignes");
  });

  it("copies what the filter shows as 'time RX|TX text', one per line, no final line feed", async () => {
    await renderScreen(<ConsoleScreen />, {
      state: {
        consoleMessages: [
          { id: 1, text: GGA, timestamp: "10:00:01", isSent: false },
          { id: 2, text: "SL INFO fw=1", timestamp: "10:00:02", isSent: false },
          { id: 3, text: "$PSTMSAVE", timestamp: "10:00:03", isSent: true },
        ],
      },
    });
    fireEvent.click(chip("NMEA"));
    await act(async () => fireEvent.click(chip("Copier")));
    expect(writeText).toHaveBeenCalledWith(`10:00:01 RX ${GGA}\n10:00:03 TX $PSTMSAVE`);
  });

  it("shows and copies the correction traffic in the RTK view", async () => {
    const traffic: RtkTrafficEntry[] = Array.from({ length: 7 }, (_, i) => ({
      id: i + 1,
      direction: i === 6 ? "ERREUR" : "RTCM",
      text: `frame ${i}`,
      timestamp: "11:00:00",
    }));
    const rig = await renderScreen(<ConsoleScreen />, { state: { rtkTraffic: traffic } });
    fireEvent.click(chip("RTK"));
    expect(count()).toBe("7 lignes");
    const tags = document.querySelectorAll<HTMLElement>(".console-line .dir");
    expect(tags[0].style.color).toBe("var(--success)");
    expect(tags[6].style.color).toBe("var(--error)");
    await act(async () => fireEvent.click(chip("Copier")));
    expect(writeText.mock.calls[0][0].split("\n")[6]).toBe("11:00:00 ERREUR frame 6");
    fireEvent.click(chip("Effacer"));
    expect(rig.store.getState().rtkTraffic).toEqual([]);
    expect(screen.getByText("Aucun trafic RTK.")).toBeTruthy();
  });
});

describe("sending", () => {
  it("Enter sends also while disconnected; the button is disabled; blanks send nothing", async () => {
    const rig = await renderScreen(<ConsoleScreen />, { script: (b) => b.fail("send_line", "Aucun port connecte") });
    const input = screen.getByPlaceholderText("Commande, ex : INFO") as HTMLInputElement;
    const send = screen.getByRole("button", { name: /ENVOYER/ }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);

    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(rig.bridge.callsOf("send_line")).toHaveLength(0);
    expect(input.value).toBe("   ");

    fireEvent.change(input, { target: { value: " INFO " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await rig.settle();
    expect(input.value).toBe("");
    expect(rig.bridge.sentLines()).toEqual(["INFO"]);
    expect(shownTexts()).toEqual(["— Envoi impossible : Aucun port connecte"]);
  });

  it("the button sends while connected", async () => {
    const rig = await renderScreen(<ConsoleScreen />, { state: { connection: CONNECTED } });
    const input = screen.getByPlaceholderText("Commande, ex : INFO");
    fireEvent.change(input, { target: { value: "CONFIG_GET" } });
    fireEvent.click(screen.getByRole("button", { name: /ENVOYER/ }));
    await rig.settle();
    expect(rig.bridge.sentLines()).toEqual(["CONFIG_GET"]);
    expect(document.querySelector(".console-line.sent .text")!.textContent).toBe("CONFIG_GET");
  });
});
