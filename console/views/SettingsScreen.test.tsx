// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { defaultDeviceConfig, quickCommands } from "../logic/protocol";
import { SettingsScreen } from "./SettingsScreen";
import { SystemScreen } from "./SystemScreen";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

const antennaControls = () => [
  ...document.querySelectorAll<HTMLButtonElement>(".choice-row, .rate-chips .filter-chip, .btn.danger, .section-header .filter-chip"),
];

describe("antenna settings", () => {
  it("disables every control that talks to the antenna while disconnected", async () => {
    const rig = await renderScreen(<SettingsScreen />);
    const controls = antennaControls();
    expect(controls).toHaveLength(2 + 2 + 4 + 3 + 1 + 1);
    expect(controls.every((c) => c.disabled)).toBe(true);
    expect(screen.getByText("Connectez l'antenne pour lire et modifier la configuration.")).toBeTruthy();

    rig.set({ connection: CONNECTED });
    expect(antennaControls().every((c) => !c.disabled)).toBe(true);
    expect(screen.queryByText("Connectez l'antenne pour lire et modifier la configuration.")).toBeNull();
  });

  it("marks what the antenna reported and sends the change without moving the mark", async () => {
    const rig = await renderScreen(<SettingsScreen />, { state: { connection: CONNECTED } });
    const smooth = screen.getByRole("button", { name: /Filtre attitude lissé/ });
    expect(screen.getByRole("button", { name: /Filtre attitude dynamique/ }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(smooth);
    fireEvent.click(screen.getByRole("button", { name: "50 Hz" }));
    fireEvent.click(screen.getByRole("button", { name: /RÉINITIALISER/ }));
    await rig.settle();
    expect(rig.bridge.sentLines()).toEqual([
      expect.stringMatching(/^CONFIG_SET .*smooth/),
      expect.stringMatching(/^CONFIG_SET .*50/),
      "CONFIG_SET reset_defaults=true save=true",
    ]);
    expect(smooth.getAttribute("aria-pressed")).toBe("false");
    expect(document.querySelector(".rate-chips .filter-chip.active")!.textContent).toBe("10 Hz");
  });

  it("leaves both rows unselected for a value it does not know", async () => {
    await renderScreen(<SettingsScreen />, {
      state: {
        deviceConfig: { ...defaultDeviceConfig, attitudeFilter: "adaptive", headingSource: "gnss", version: 7, loadedFromFlash: true },
      },
    });
    expect([...document.querySelectorAll(".choice-row.selected")]).toHaveLength(0);
    expect(document.querySelector(".card")!.textContent).toContain("VERSION CONFIG7");
    expect(document.querySelector(".card")!.textContent).toContain("CHARGÉE DEPUIS LA FLASHOui");
  });
});

describe("system", () => {
  it("offers the quick commands in order, only while connected, and sends them as typed", async () => {
    const rig = await renderScreen(<SystemScreen />);
    const chips = () => [...document.querySelectorAll<HTMLButtonElement>(".quick-commands .filter-chip")];
    expect(chips().map((c) => c.textContent)).toEqual([...quickCommands]);
    expect(chips().every((c) => c.disabled)).toBe(true);
    rig.set({ connection: CONNECTED });
    fireEvent.click(screen.getByRole("button", { name: "STORAGE_STATUS" }));
    await rig.settle();
    expect(rig.bridge.sentLines()).toEqual(["STORAGE_STATUS"]);
  });

  it("shows firmware and storage as decoded", async () => {
    const rig = await renderScreen(<SystemScreen />);
    const text = () => document.querySelector(".card")!.textContent;
    expect(text()).toBe("FIRMWARE—STOCKAGE UTILISÉ—STOCKAGE LIBRE—");
    rig.bridge.emit("serial-data", { text: "SL INFO fw=2.4.1\r\nSL STORAGE_STATUS log_used=1572864 log_free=512\r\n", bytes: 60 });
    await rig.settle();
    expect(text()).toBe("FIRMWARE2.4.1STOCKAGE UTILISÉ1,5\u202FMoSTOCKAGE LIBRE512\u202Fo");
  });
});
