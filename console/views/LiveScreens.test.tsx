// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cloneTelemetry, defaultTelemetry, type Telemetry } from "../logic/telemetryModel";
import { AttitudeScreen } from "./AttitudeScreen";
import { ConnectionScreen } from "./ConnectionScreen";
import { DashboardScreen } from "./DashboardScreen";
import { GnssScreen, legendNames } from "./GnssScreen";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

function telemetry(patch: {
  gnss?: Partial<Telemetry["gnss"]>;
  attitude?: Partial<Telemetry["attitude"]>;
  n2k?: Partial<Telemetry["n2k"]>;
}): Telemetry {
  const t = cloneTelemetry(defaultTelemetry);
  return { ...t, gnss: { ...t.gnss, ...patch.gnss }, attitude: { ...t.attitude, ...patch.attitude }, n2k: { ...t.n2k, ...patch.n2k } };
}

/** The text of each of a card's metric rows, "LABEL|value". */
function card(title: string): string[] {
  const section = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".card-header")?.textContent === title)!;
  return [...section.querySelectorAll(".metric")].map(
    (m) => `${m.querySelector(".metric-label")!.textContent}|${m.querySelector(".metric-value")!.textContent}`,
  );
}

describe("dashboard", () => {
  it("before any data", async () => {
    await renderScreen(<DashboardScreen navigate={() => undefined} />);
    expect(card("POSITION")).toEqual(["FIX|AUCUN", "PRÉC.|—", "SOG|—"]);
    expect((document.querySelector(".status-chip") as HTMLElement).style.color).toBe("var(--unavailable)");
    expect(card("CARTE")).toEqual(["POSITION|ATTENTE"]);
    expect(screen.getByText("En attente d'un signal GNSS.")).toBeTruthy();
    expect(card("NMEA 2000")).toEqual(["BUS|INACTIF", "PROF.|—", "MOTEUR|—"]);
    expect(card("SYSTÈME")).toEqual(["LOGICIEL|À JOUR", "STOCKAGE|—", "FIRMWARE|—"]);
    expect(document.querySelector(".hero-heading")!.textContent).toBe("——");
  });

  it.each([
    ["latitude alone still waits", { gnss: { lat: 47.5 } }, "CARTE", ["POSITION|ATTENTE"]],
    [
      "both give the position",
      { gnss: { lat: 47.6543, lon: -3.5 } },
      "CARTE",
      ["POSITION|DISPONIBLE", "LAT|47,654300° N", "LON|3,500000° O"],
    ],
    ["depth alone makes the bus active", { n2k: { depth: 12.345 } }, "NMEA 2000", ["BUS|ACTIF", "PROF.|12,3m", "MOTEUR|—"]],
    ["engine speed in plain digits", { n2k: { engineRpm: 1850 } }, "NMEA 2000", ["BUS|ACTIF", "PROF.|—", "MOTEUR|1850tr/min"]],
    [
      "fix, accuracy and speed",
      { gnss: { fix: "RTK fixé", precision: null, sog: 5.25 } },
      "POSITION",
      ["FIX|RTK FIXÉ", "PRÉC.|0,02\u202Fm", "SOG|5,3nd"],
    ],
  ])("%s", async (_name, patch, title, rows) => {
    await renderScreen(<DashboardScreen navigate={() => undefined} />, { state: { telemetry: telemetry(patch) } });
    expect(card(title)).toEqual(rows);
  });

  it("shows the heading with fmt.angle and its source upper-cased, untranslated", async () => {
    await renderScreen(<DashboardScreen navigate={() => undefined} />, {
      lang: "en",
      state: { telemetry: telemetry({ attitude: { heading: 45, headingSource: "Compas magnétique", roll: -2.25, pitch: 1 } }) },
    });
    expect(document.querySelector(".hero-heading .heading")!.textContent).toBe("45,0°");
    expect(document.querySelector(".hero-heading .source")!.textContent).toBe("COMPAS MAGNÉTIQUE");
    expect(document.querySelector(".compact-stats")!.textContent).toBe("ROLL-2,3°PITCH1,0°");
  });

  it("keeps no clock for the correction age while no stream runs; a stream started later shows its age from then", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const intervals = vi.spyOn(globalThis, "setInterval");
    try {
      const ticking = () => intervals.mock.calls.filter((call) => call[1] === 1000).length;
      // The screens take what changed on the next display frame.
      const nextFrame = () => act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      const rig = await renderScreen(<DashboardScreen navigate={() => undefined} />, { lang: "en", state: { connection: CONNECTED } });
      // A clock ticking behind nothing shown woke the idle page every second.
      expect(ticking()).toBe(0);
      act(() => vi.advanceTimersByTime(60_000));
      rig.set({ rtkStreamClock: { connectedAt: Date.now(), lastInjectionAt: Date.now() - 2000 } });
      await nextFrame();
      const chip = () => screen.getByText("CORRECTION AGE").parentElement!.querySelector(".status-chip")!;
      expect(chip().textContent).toBe("2 S");
      expect(ticking()).toBe(1);
      act(() => vi.advanceTimersByTime(1000));
      await nextFrame();
      expect(chip().textContent).toBe("3 S");
    } finally {
      intervals.mockRestore();
      vi.useRealTimers();
    }
  });

  it("four cards open their screen", async () => {
    const navigate = vi.fn();
    await renderScreen(<DashboardScreen navigate={navigate} />);
    for (const header of document.querySelectorAll(".card-header")) fireEvent.click(header);
    expect(navigate.mock.calls.map((c) => c[0])).toEqual(["connection", "gnss", "attitude", "system"]);
  });
});

describe("connection screen", () => {
  const ports = [
    { name: "/dev/rfcomm0", label: "Stelo", port_type: "bluetooth" },
    { name: "/dev/ttyUSB0", label: "FT232R", port_type: "usb" },
  ];

  it("shows the attempt while reconnecting", async () => {
    await renderScreen(<ConnectionScreen />, {
      state: { connection: { kind: "reconnecting", attempt: 3, maxAttempts: 5, portName: "/dev/rfcomm0" } },
    });
    expect(document.querySelector(".reconnect-line")!.textContent).toBe("TENTATIVE DE RECONNEXION 3 / 5…");
    expect(document.querySelector(".status-chip")!.textContent).toBe("RECONNEXION…");
    expect(document.querySelector(".progress-track.indeterminate")).toBeTruthy();
  });

  it("marks the connected port, connects any port clicked and stores a speed at once", async () => {
    const rig = await renderScreen(<ConnectionScreen />, { state: { ports, connection: CONNECTED } });
    expect(document.querySelectorAll(".device-icon.connected")).toHaveLength(1);
    expect(document.querySelector(".device-icon.connected")!.parentElement!.textContent).toContain("/dev/rfcomm0");
    expect(screen.getByText("115200 bauds")).toBeTruthy();
    const portCard = (name: string) => screen.getByText(name, { selector: ".device-name" });
    fireEvent.click(portCard("/dev/ttyUSB0"));
    fireEvent.click(portCard("/dev/rfcomm0"));
    await rig.settle();
    expect(rig.bridge.callsOf("connect_serial").map((a) => a.portName)).toEqual(["/dev/ttyUSB0", "/dev/rfcomm0"]);

    const select = screen.getByLabelText("VITESSE (BAUDS)") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["9600", "38400", "57600", "115200", "230400", "460800", "921600"]);
    fireEvent.change(select, { target: { value: "921600" } });
    expect(rig.store.getState().baudRate).toBe(921600);
  });

  it("shows the error as is and the pairing hint for an empty list", async () => {
    await renderScreen(<ConnectionScreen />, { state: { connection: { kind: "error", message: "Port serie verrouille" } } });
    expect(screen.getByText("Port serie verrouille").className).toBe("note error");
    expect(screen.getByText(/Aucun port COM détecté/)).toBeTruthy();
  });

  it("says where Bluetooth antennas are paired and offers what the host can do", async () => {
    const status = (patch: object) => ({ service: true, adapter: true, powered: true, settings: true, ...patch });
    const rig = await renderScreen(<ConnectionScreen />, { state: { bluetooth: status({}) } });
    const hint = /L'appairage se fait dans les réglages Bluetooth du bureau/;
    expect(screen.getByText(hint)).toBeTruthy();
    fireEvent.click(screen.getByText("OUVRIR LES RÉGLAGES BLUETOOTH"));
    await rig.settle();
    expect(rig.bridge.callsOf("open_bluetooth_settings")).toHaveLength(1);

    // No settings to open: the text stays, the button goes.
    rig.set({ bluetooth: status({ settings: false }) });
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.queryByText("OUVRIR LES RÉGLAGES BLUETOOTH")).toBeNull();

    // A paired antenna is listed with its own icon, and the hint goes.
    const antenna = { name: "bluetooth:AA:BB:CC:DD:EE:01", label: "Stelo (AA:BB:CC:DD:EE:01) - BluetoothPort", port_type: "BluetoothPort" };
    rig.set({ ports: [antenna] });
    expect(screen.queryByText(hint)).toBeNull();
    expect(screen.getByText(antenna.label)).toBeTruthy();

    rig.set({ bluetooth: status({ powered: false }) });
    fireEvent.click(screen.getByText("ALLUMER LE BLUETOOTH"));
    await rig.settle();
    expect(rig.bridge.callsOf("bluetooth_power_on")).toHaveLength(1);

    rig.set({ bluetooth: status({ adapter: false }) });
    expect(screen.getByText("Aucun adaptateur Bluetooth sur cet ordinateur.")).toBeTruthy();
    // Without a Bluetooth service there is nothing to say.
    rig.set({ bluetooth: status({ service: false }) });
    expect(document.querySelector(".bluetooth-hint")).toBeNull();
  });
});

describe("position and attitude screens", () => {
  it("lists constellations by character code and shows the counts", async () => {
    expect(
      legendNames(["NavIC", "GPS", "Galileo", "QZSS", "BeiDou", "GLONASS", "GPS"].map((constellation) => ({ constellation }))),
    ).toEqual(["BeiDou", "GLONASS", "GPS", "Galileo", "NavIC", "QZSS"]);
    await renderScreen(<GnssScreen />, {
      state: { telemetry: telemetry({ gnss: { constellations: [{ name: "Galileo", visible: 9, used: 4 }] } }) },
    });
    expect(document.querySelector(".constellation-row")!.textContent).toBe("GALILEOEN VUE 9UTILISÉ 4");
  });

  it("uses the wide heading format and shows swell and period", async () => {
    const rig = await renderScreen(<AttitudeScreen />, {
      state: { telemetry: telemetry({ attitude: { heading: 45, headingSource: "GNSS", heave: 0.456 } }) },
    });
    expect(document.querySelector(".heading-header .big")!.textContent).toBe("045,0°");
    const tiles = () => [...document.querySelectorAll(".attitude-tiles .card")].map((c) => c.textContent);
    expect(tiles()).toEqual(["ROULIS °—", "TANGAGE °—", "HOULE m0,46"]);
    rig.set({ telemetry: telemetry({ attitude: { heave: 0.456, waveHeight: 1.2, wavePeriod: 6.25 } }) });
    expect(tiles()[2]).toBe("HOULE m1,20T = 6,3 s");
  });
});
