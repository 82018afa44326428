// Recordings on screen: the replay mark on the connection pill, the
// recording actions that fail, Record during a replay, and the dates of the
// recordings in the language the user chose rather than the system's.

import { expect, test } from "@playwright/test";
import { Shell } from "./pages";

const RECORDING = {
  id: "2026-12-16_10-42-05",
  startedAt: "2026-12-16T09:42:05.000Z",
  durationMs: 720_000,
  bytes: 2048,
  port: "/dev/rfcomm0",
};

test("the replay mark leaves the pill with the replay, and after a failed connection to the antenna", async ({ page }) => {
  const shell = await new Shell(page).open({ recordings: [RECORDING], replayOnConnect: false });
  const mark = shell.pill.locator(".replay-mark");
  const replaySource = page.locator(`[data-replay="${RECORDING.id}"]`);
  await shell.go("connection");
  await replaySource.click();
  await expect(mark).toBeVisible();
  await shell.emit("serial-state", { state: "error", message: "Lien rompu: Fin de l'enregistrement" });
  await expect(shell.pill).toContainText("ERROR");
  await expect(mark).toHaveCount(0);

  await replaySource.click();
  await expect(mark).toBeVisible();
  await shell.failNext("connect_serial", "Port introuvable");
  await page.locator(".device-name", { hasText: "/dev/rfcomm0" }).click();
  await expect(shell.pill).toContainText("ERROR");
  await expect(mark).toHaveCount(0);
});

test("failed recording actions say why, Record is off during a replay, and dates follow the chosen language", async ({ page }) => {
  const shell = await new Shell(page).open({ lang: "fr", recordings: [RECORDING], replayOnConnect: false });
  await shell.go("system");
  const row = page.locator(`[data-recording="${RECORDING.id}"]`);
  // The browser runs in English; the console was set to French.
  await expect(row).toContainText("déc.");

  const alert = page.getByRole("alert");
  await shell.failNext("recording_show", "Aucun gestionnaire de fichiers");
  await row.getByRole("button", { name: "Afficher dans le dossier" }).click();
  await expect(alert).toHaveText("Ouverture du dossier impossible : Aucun gestionnaire de fichiers");
  await shell.failNext("recording_delete", "Suppression refusée: Permission denied");
  await row.getByRole("button", { name: "Supprimer" }).click();
  await row.getByRole("button", { name: "Confirmer la suppression" }).click();
  await expect(alert).toHaveText("Suppression impossible : Suppression refusée: Permission denied");

  const record = page.getByRole("button", { name: "Enregistrer", exact: true });
  await shell.connect("/dev/rfcomm0");
  await shell.go("dashboard");
  await expect(record).toBeEnabled();
  await shell.go("connection");
  await page.locator(`[data-replay="${RECORDING.id}"]`).click();
  await expect(shell.pill.locator(".replay-mark")).toBeVisible();
  await shell.go("dashboard");
  await expect(record).toBeDisabled();
});
