// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { defaultRtkSettings } from "../logic/rtkSettings";
import type { RtkState } from "../logic/store";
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
