// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultRtkSettings } from "../logic/rtkSettings";
import type { RtkState } from "../logic/store";
import { ROWS_STEP } from "./MountpointBrowser";
import { RtkScreen } from "./RtkScreen";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

const field = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;

describe("caster form", () => {
  it("stores the integer the port text begins with, or 0", async () => {
    const rig = await renderScreen(<RtkScreen />);
    const port = field(/^PORT$/);
    expect(port.value).toBe("2101");
    fireEvent.change(port, { target: { value: "2101x" } });
    expect(rig.store.getState().rtkSettings.port).toBe(2101);
    expect(port.value).toBe("2101");
    fireEvent.change(port, { target: { value: "" } });
    expect(rig.store.getState().rtkSettings.port).toBe(0);
    expect(port.value).toBe("0");
  });

  it("stores every keystroke of the other fields and the three options", async () => {
    const rig = await renderScreen(<RtkScreen />);
    fireEvent.change(field(/SERVEUR/), { target: { value: "caster.example.org" } });
    fireEvent.change(field(/MOUNTPOINT/), { target: { value: "NEAR" } });
    fireEvent.click(screen.getByRole("switch", { name: "Connexion TLS" }));
    expect(rig.store.getState().rtkSettings).toMatchObject({ host: "caster.example.org", mountPoint: "NEAR", useTls: true });
    expect(field(/MOT DE PASSE/).type).toBe("password");
  });

  it("a provider choice fills host, port and mountpoint and keeps the credentials", async () => {
    const rig = await renderScreen(<RtkScreen />, {
      state: { rtkSettings: { ...defaultRtkSettings, host: "old", port: 9999, username: "marin", password: "s3cret" } },
    });
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "centipede" } });
    expect(rig.store.getState().rtkSettings).toMatchObject({
      providerId: "centipede",
      host: "caster.centipede.fr",
      port: 2101,
      mountPoint: "NEAR",
      username: "marin",
      password: "s3cret",
    });
    // This provider needs no credentials: both are marked optional.
    expect(field(/IDENTIFIANT \(OPTIONNEL\)/)).toBeTruthy();
    expect(field(/MOT DE PASSE \(OPTIONNEL\)/)).toBeTruthy();

    fireEvent.change(select, { target: { value: "custom" } });
    expect(rig.store.getState().rtkSettings).toMatchObject({ host: "", port: 2101, mountPoint: "", username: "marin" });
    expect(screen.getByLabelText("IDENTIFIANT")).toBeTruthy();
  });
});

describe("stream buttons and state", () => {
  const streaming: RtkState = {
    kind: "streaming",
    correctionsBytes: 1536,
    forwardedBytes: 2048,
    ggaSentCount: 3,
    crcErrors: 0,
    lastCorrectionAgeMs: 1500,
  };

  it.each<[string, boolean, string, boolean, RtkState]>([
    ["idle", false, "DÉMARRER LE FLUX", false, { kind: "idle" }],
    ["testing", true, "DÉMARRER LE FLUX", true, { kind: "testing" }],
    ["connecting", true, "ARRÊTER LE FLUX", false, { kind: "connecting" }],
    ["streaming", true, "ARRÊTER LE FLUX", false, streaming],
    ["error", false, "DÉMARRER LE FLUX", false, { kind: "error", message: "x" }],
  ])("%s: test disabled %s, %s shown (disabled %s)", async (_n, testDisabled, main, mainDisabled, rtkState) => {
    await renderScreen(<RtkScreen />, { state: { rtkState, connection: CONNECTED } });
    expect(button("TESTER LA CONNEXION")!.disabled).toBe(testDisabled);
    expect(button(main)!.disabled).toBe(mainDisabled);
    expect(button(main === "ARRÊTER LE FLUX" ? "DÉMARRER LE FLUX" : "ARRÊTER LE FLUX")).toBeNull();
  });

  it("shows the counters while streaming, CRC errors only once counted", async () => {
    const rig = await renderScreen(<RtkScreen />, { state: { rtkState: streaming, connection: CONNECTED } });
    const card = document.querySelector(".card")!.textContent!;
    expect(card).toContain("1,5 Ko");
    expect(card).toContain("2 Ko");
    expect(card).toContain("1,5 s");
    expect(card).not.toContain("ERREURS CRC");
    rig.set({ rtkState: { ...streaming, crcErrors: 2 } });
    expect(document.querySelector(".card")!.textContent).toContain("ERREURS CRC2");
  });

  it("a successful test shows the caster's message in the success colour; disconnected warns", async () => {
    const rig = await renderScreen(<RtkScreen />);
    expect(screen.getByText("Antenne non connectée : les corrections ne pourront pas être injectées.")).toBeTruthy();
    fireEvent.click(button("TESTER LA CONNEXION")!);
    await rig.settle();
    const note = screen.getByText("Connexion acceptée par le caster");
    expect(note.className).toBe("note success");
    expect(rig.bridge.callsOf("ntrip_test")).toHaveLength(1);
  });
});

describe("mountpoint browser", () => {
  const TABLE = {
    mountpoints: [
      {
        mountpoint: "FAR",
        identifier: "Bergen",
        format: "RTCM 3.2",
        navSystems: "GPS+GLO",
        network: "NOR",
        country: "NOR",
        latitude: 60.4,
        longitude: 5.3,
        nmea: false,
      },
      {
        mountpoint: "VRS",
        identifier: "Bretagne",
        format: "RTCM 3.3",
        navSystems: "GPS+GAL",
        network: "CENT",
        country: "FRA",
        latitude: 48.4,
        longitude: -4.5,
        nmea: true,
      },
    ],
    casters: [],
    networks: [],
    skipped: 1,
  };
  const rows = () => [...document.querySelectorAll(".mountpoint-row")].map((r) => r.getAttribute("data-mountpoint"));

  it("lists the caster's mountpoints nearest first with their facts, filters them, and a pick fills the form", async () => {
    const rig = await renderScreen(<RtkScreen />, {
      script: (b) => b.on("ntrip_sourcetable", () => TABLE),
      state: { rtkSettings: { ...defaultRtkSettings, host: "caster.local", mountPoint: "" } },
    });
    rig.set({ telemetry: { ...rig.store.getState().telemetry, gnss: { ...rig.store.getState().telemetry.gnss, lat: 48.39, lon: -4.49 } } });
    fireEvent.click(button("PARCOURIR")!);
    await rig.settle();
    expect(rows()).toEqual(["VRS", "FAR"]);
    const first = document.querySelector(".mountpoint-row")!.textContent!;
    for (const fact of ["VRS", "Bretagne", "RTCM 3.3", "GPS+GAL", "CENT", "FRA", "1,3 km", "GGA requise"]) expect(first).toContain(fact);
    expect(screen.getByText(/Lignes illisibles ignorées : 1/)).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Filtrer les mountpoints"), { target: { value: "bergen" } });
    expect(rows()).toEqual(["FAR"]);
    fireEvent.change(screen.getByLabelText("Filtrer les mountpoints"), { target: { value: "" } });
    fireEvent.click(document.querySelector('[data-mountpoint="VRS"]')!);
    expect(rig.store.getState().rtkSettings).toMatchObject({ mountPoint: "VRS", sendNmeaGga: true });
    expect(rows()).toEqual([]);
    expect(field(/MOUNTPOINT/).value).toBe("VRS");
  });

  it("measures from the antenna's own position, not one rounded to a kilometre, and takes 0.00/0.00 for unknown", async () => {
    // Rounded to 0.01°, the antenna would sit 0.1 km from A and 0.9 km from B.
    const near = (mountpoint: string, latitude: number, longitude: number) => ({ mountpoint, latitude, longitude });
    const rig = await renderScreen(<RtkScreen />, {
      script: (b) =>
        b.on("ntrip_sourcetable", () => ({
          mountpoints: [near("VIRTUAL", 0, 0), near("A", 47.999, -4), near("B", 48.008, -4)],
        })),
      state: { rtkSettings: { ...defaultRtkSettings, host: "caster.local", mountPoint: "" } },
    });
    const moveTo = (lat: number, lon: number) =>
      rig.set({ telemetry: { ...rig.store.getState().telemetry, gnss: { ...rig.store.getState().telemetry.gnss, lat, lon } } });
    moveTo(48.004, -4);
    fireEvent.click(button("PARCOURIR")!);
    await rig.settle();
    expect(rows()).toEqual(["B", "A", "VIRTUAL"]);
    const distances = () => [...document.querySelectorAll(".mountpoint-distance")].map((d) => d.textContent);
    expect(distances()).toEqual(["0,4 km", "0,6 km", "—"]);
    // Moving 0.2 km south is enough to turn the order round.
    moveTo(48.002, -4);
    expect(rows()).toEqual(["A", "B", "VIRTUAL"]);
  });

  it("builds the rows of a large table as the list is scrolled, from the first step again after a new filter", async () => {
    const many = Array.from({ length: 2 * ROWS_STEP + 5 }, (_, i) => ({
      mountpoint: `M${i}`,
      latitude: i / 4,
      longitude: 0,
      country: i % 2 ? "ODD" : "EVEN",
    }));
    const rig = await renderScreen(<RtkScreen />, {
      script: (b) => b.on("ntrip_sourcetable", () => ({ mountpoints: many })),
      state: { rtkSettings: { ...defaultRtkSettings, host: "caster.local", mountPoint: "" } },
    });
    fireEvent.click(button("PARCOURIR")!);
    await act(async () => {});
    const list = () => document.querySelector(".mountpoint-list")!;
    expect(rows()).toEqual(many.slice(0, ROWS_STEP).map((m) => m.mountpoint));
    // jsdom lays nothing out: every scroll reads as being at the end.
    fireEvent.scroll(list());
    expect(rows()).toHaveLength(2 * ROWS_STEP);
    fireEvent.scroll(list());
    fireEvent.scroll(list());
    expect(rows()).toEqual(many.map((m) => m.mountpoint));
    // The antenna moving re-sorts the rows but keeps as many built.
    await act(async () =>
      rig.set({ telemetry: { ...rig.store.getState().telemetry, gnss: { ...rig.store.getState().telemetry.gnss, lat: 80, lon: 0 } } }),
    );
    expect(rows()).toHaveLength(many.length);
    expect(rows()[0]).toBe(`M${many.length - 1}`);
    fireEvent.change(screen.getByLabelText("Filtrer les mountpoints"), { target: { value: "odd" } });
    expect(rows()).toHaveLength(ROWS_STEP);
  });

  it("shows progress while the table loads, then the failure in the list's place", async () => {
    let reject!: (reason: unknown) => void;
    const rig = await renderScreen(<RtkScreen />, {
      lang: "en",
      script: (b) => b.on("ntrip_sourcetable", () => new Promise((_, rej) => (reject = rej))),
      state: { rtkSettings: { ...defaultRtkSettings, host: "caster.local" } },
    });
    fireEvent.click(button("BROWSE")!);
    await rig.settle();
    expect(screen.getByRole("status").textContent).toContain("Loading the source table…");
    reject("Le caster a envoyé une page web au lieu de sa table des sources");
    await rig.settle();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByText("Le caster a envoyé une page web au lieu de sa table des sources").className).toContain("note error");
  });
});

describe("correction age and restart", () => {
  afterEach(() => vi.useRealTimers());
  const streaming: RtkState = {
    kind: "streaming",
    correctionsBytes: 0,
    forwardedBytes: 0,
    ggaSentCount: 0,
    crcErrors: 0,
    lastCorrectionAgeMs: 0,
  };

  it("ticks the age of the last injected frame: green, then amber, then red with the late notice", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const now = Date.now();
    await renderScreen(<RtkScreen />, {
      lang: "en",
      state: {
        rtkState: streaming,
        connection: CONNECTED,
        rtkStreamClock: { connectedAt: now, lastInjectionAt: now - 1000 },
        receiverCorrectionAgeS: 1.5,
      },
    });
    const chip = () => screen.getByText("CORRECTION AGE").parentElement!.querySelector(".status-chip") as HTMLElement;
    expect(chip().textContent).toBe("1 S");
    expect(chip().style.color).toBe("var(--success)");
    expect(screen.getByText("DIFFERENTIAL AGE (RECEIVER)").parentElement!.textContent).toContain("1,5 s");
    act(() => vi.advanceTimersByTime(5000));
    expect(chip().style.color).toBe("var(--warning)");
    expect(screen.queryByText("Corrections are late")).toBeNull();
    act(() => vi.advanceTimersByTime(25_000));
    expect(chip().textContent).toBe("31 S");
    expect(chip().style.color).toBe("var(--error)");
    expect(screen.getByRole("alert").textContent).toBe("Corrections are late");
  });

  it("counts down to the next attempt, and Stop cancels it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const rig = await renderScreen(<RtkScreen />, {
      state: {
        rtkState: { kind: "error", message: "Flux RTCM terminé", restart: { attempt: 3, dueAt: Date.now() + 8000 } },
        connection: CONNECTED,
      },
    });
    expect(screen.getByText(/Nouvelle tentative dans/).textContent).toBe("Nouvelle tentative dans 8 s (essai 3)");
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByText(/Nouvelle tentative dans/).textContent).toBe("Nouvelle tentative dans 5 s (essai 3)");
    fireEvent.click(button("ARRÊTER LE FLUX")!);
    await rig.settle();
    expect(rig.bridge.callsOf("ntrip_stop")).toHaveLength(1);
    expect(screen.queryByText(/Nouvelle tentative dans/)).toBeNull();
    expect(button("DÉMARRER LE FLUX")).toBeTruthy();
  });

  it("data used: this stream and this month, with a reset that asks for confirmation", async () => {
    const rig = await renderScreen(<RtkScreen />, { state: { rtkDataUsage: { month: "2026-12", monthBytes: 3 * 1024 * 1024 } } });
    expect(screen.getByText("DONNÉES REÇUES, CE MOIS").parentElement!.textContent).toContain("3 Mo");
    // A reset asks once more; cancelled, the total stays.
    fireEvent.click(button("REMETTRE À ZÉRO")!);
    fireEvent.click(button("ANNULER")!);
    fireEvent.click(button("REMETTRE À ZÉRO")!);
    expect(rig.store.getState().rtkDataUsage.monthBytes).toBe(3 * 1024 * 1024);
    fireEvent.click(button("CONFIRMER LA REMISE À ZÉRO")!);
    expect(rig.store.getState().rtkDataUsage.monthBytes).toBe(0);
  });
});
