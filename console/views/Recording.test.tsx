// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppShell } from "./AppShell";
import { RecordButton, RecordingsSection, ReplayControls } from "./Recording";
import { CONNECTED, renderScreen } from "./screenTestRig";

afterEach(cleanup);

const LIST = [{ id: "2026-12-16_10-42-05", startedAt: "2026-12-16T09:42:05.000Z", durationMs: 720_000, bytes: 2048, port: "/dev/rfcomm0" }];

describe("recording views", () => {
  it("deletes a recording only once the deletion is confirmed, and shows it in its folder", async () => {
    const rig = await renderScreen(<RecordingsSection />, { script: (b) => b.on("recording_list", () => LIST) });
    await rig.settle();
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    expect(rig.bridge.callsOf("recording_delete")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Annuler" }));
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    fireEvent.click(screen.getByRole("button", { name: "Confirmer la suppression" }));
    await rig.settle();
    expect(rig.bridge.callsOf("recording_delete")).toEqual([{ id: LIST[0].id }]);
    fireEvent.click(screen.getByRole("button", { name: "Afficher dans le dossier" }));
    expect(rig.bridge.callsOf("recording_show")).toEqual([{ id: LIST[0].id }]);
  });

  it("lists a damaged recording as damaged, with the host's reason, beside the others", async () => {
    const damaged = {
      id: "2026-12-17_08-00-00",
      startedAt: null,
      durationMs: 0,
      bytes: 300,
      port: null,
      damaged: "Métadonnées illisibles: trop imbriqué",
    };
    const rig = await renderScreen(<RecordingsSection />, { script: (b) => b.on("recording_list", () => [damaged, ...LIST]) });
    await rig.settle();
    const rows = document.querySelectorAll("[data-recording]");
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain("Enregistrement endommagé : Métadonnées illisibles: trop imbriqué");
    expect(rows[1].querySelector(".recording-damaged")).toBeNull();
  });

  it("exports a track where the host asks, with its progress, its outcome and one export at a time", async () => {
    const rig = await renderScreen(<RecordingsSection />, { script: (b) => b.on("recording_list", () => LIST) });
    await rig.settle();
    const gpx = () => screen.getByRole("button", { name: "GPX" });
    const emit = (payload: Record<string, unknown>) => act(() => rig.bridge.emit("recording-export-state", payload));
    fireEvent.click(gpx());
    await rig.settle();
    expect(rig.bridge.callsOf("recording_export")).toEqual([{ id: LIST[0].id, format: "gpx", title: "Exporter le tracé" }]);
    // The user closed the dialog: nothing to show.
    emit({ id: LIST[0].id, format: "gpx", state: "cancelled" });
    expect(screen.queryByRole("status")).toBeNull();

    emit({ id: LIST[0].id, format: "csv", state: "running", progress: 0.42, path: "/tmp/a.csv" });
    expect(screen.getByRole("status").textContent).toContain("Export en cours 42 %");
    expect(gpx().hasAttribute("disabled")).toBe(true);
    emit({ id: LIST[0].id, format: "csv", state: "done", progress: 1, path: "/tmp/a.csv", points: 7200 });
    expect(screen.getByRole("status").textContent).toBe("Exporté (CSV, 7200 points) : /tmp/a.csv");
    expect(gpx().hasAttribute("disabled")).toBe(false);

    emit({ id: LIST[0].id, format: "kml", state: "failed", message: "Impossible d'écrire /x.kml" });
    expect(screen.getByRole("alert").textContent).toBe("Export impossible : Impossible d'écrire /x.kml");
    // A payload that names no state is not an export's.
    emit({ id: LIST[0].id, format: "kml", state: "exploded" });
    expect(screen.getByRole("alert").textContent).toBe("Export impossible : Impossible d'écrire /x.kml");
  });

  it("offers recording on a link and shows the time and size while it runs", async () => {
    const rig = await renderScreen(<RecordButton />);
    expect(screen.getByRole("button", { name: "Enregistrer" }).hasAttribute("disabled")).toBe(true);
    rig.set({ connection: CONNECTED });
    rig.set({ recording: { active: true, id: "x", elapsedMs: 65_000, bytes: 2048, droppedBytes: 0, message: null } });
    expect(screen.getByRole("status").textContent).toBe("01:05 · 2,0\u202fko");
    fireEvent.click(screen.getByRole("button", { name: "Arrêter l'enregistrement" }));
    await rig.settle();
    expect(rig.bridge.callsOf("recording_stop")).toHaveLength(1);
  });

  it("says why a delete, a show in the folder or a stop failed, beside the controls", async () => {
    const rig = await renderScreen(
      <>
        <RecordingsSection />
        <RecordButton />
      </>,
      {
        script: (b) =>
          b
            .on("recording_list", () => LIST)
            .fail("recording_delete", "Suppression refusée: Permission denied")
            .fail("recording_show", "Aucun gestionnaire de fichiers")
            .fail("recording_stop", "Enregistreur indisponible"),
      },
    );
    await rig.settle();
    const alert = () => screen.queryAllByRole("alert").map((a) => a.textContent);
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    fireEvent.click(screen.getByRole("button", { name: "Confirmer la suppression" }));
    await rig.settle();
    expect(alert()).toContain("Suppression impossible : Suppression refusée: Permission denied");
    fireEvent.click(screen.getByRole("button", { name: "Afficher dans le dossier" }));
    await rig.settle();
    expect(alert()).toContain("Ouverture du dossier impossible : Aucun gestionnaire de fichiers");
    expect(alert()).not.toContain("Suppression impossible : Suppression refusée: Permission denied");
    rig.set({ connection: CONNECTED, recording: { active: true, id: "x", elapsedMs: 1000, bytes: 10, droppedBytes: 0, message: null } });
    fireEvent.click(screen.getByRole("button", { name: "Arrêter l'enregistrement" }));
    await rig.settle();
    expect(alert()).toContain("Arrêt de l'enregistrement impossible : Enregistreur indisponible");
  });

  it("offers no recording while a replay is the source", async () => {
    await renderScreen(<RecordButton />, {
      state: { connection: { kind: "connected", portName: "replay:2026-12-16_10-42-05", baudRate: 115200 } },
    });
    expect(screen.getByRole("button", { name: "Enregistrer" }).hasAttribute("disabled")).toBe(true);
  });

  it.each([
    ["en", "Dec"],
    ["fr", "déc."],
    ["it", "dic"],
  ] as const)("dates the recordings in the chosen language (%s), not the system's", async (lang, month) => {
    const rig = await renderScreen(<RecordingsSection />, { lang, script: (b) => b.on("recording_list", () => LIST) });
    await rig.settle();
    expect(document.querySelector(".recording-facts")!.textContent).toContain(month);
  });

  it("steers the replay's speed and position", async () => {
    const rig = await renderScreen(<ReplayControls />, {
      state: { replay: { positionMs: 1000, durationMs: 60_000, speed: 1, paused: false } },
    });
    fireEvent.click(screen.getByRole("button", { name: "16×" }));
    fireEvent.change(screen.getByRole("slider"), { target: { value: "30000" } });
    await rig.settle();
    expect(rig.bridge.callsOf("replay_speed")).toEqual([{ speed: 16 }]);
    expect(rig.bridge.callsOf("replay_seek")).toEqual([{ positionMs: 30000 }]);
  });

  it("marks the connection pill while a recording is open as the source, and only then", async () => {
    const rig = await renderScreen(<AppShell />, { state: { connection: CONNECTED } });
    const mark = () => document.querySelector(".conn-pill .replay-mark");
    expect(mark()).toBeNull();
    rig.set({ replay: { positionMs: 0, durationMs: 60_000, speed: 1, paused: false } });
    expect(mark()?.getAttribute("aria-label")).toBe("Lecture d'un enregistrement");
    rig.set({ replay: null });
    expect(mark()).toBeNull();
  });
});
