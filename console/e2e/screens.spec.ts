// Every screen renders in English, French and Arabic against the scripted host
// replaying a real receiver capture; a screenshot of each is kept as an
// artefact in test-results/screens.

import { expect, test } from "@playwright/test";
import { ALL_SCREENS, Shell, type ScreenId } from "./pages";

const TITLES: Record<"en" | "fr" | "ar", Record<ScreenId, string>> = {
  en: {
    dashboard: "DASHBOARD",
    console: "TERMINAL",
    gnss: "POSITION",
    attitude: "HEADING & ATTITUDE",
    mag: "MAGNETIC CALIBRATION",
    rtk: "RTK CORRECTION",
    settings: "ANTENNA SETTINGS",
    system: "SYSTEM",
    about: "ABOUT",
    connection: "CONNECTION",
    commissioning: "COMMISSIONING",
    sharing: "SHARING",
  },
  fr: {
    dashboard: "DASHBOARD",
    console: "TERMINAL",
    gnss: "POSITION",
    attitude: "CAP & ATTITUDE",
    mag: "CALIBRATION MAGNÉTIQUE",
    rtk: "CORRECTION RTK",
    settings: "RÉGLAGES ANTENNE",
    system: "SYSTÈME",
    about: "À PROPOS",
    connection: "CONNEXION",
    commissioning: "MISE EN SERVICE",
    sharing: "PARTAGE",
  },
  ar: {
    dashboard: "لوحة التحكم",
    console: "الطرفية",
    gnss: "الموقع",
    attitude: "الاتجاه والوضعية",
    mag: "MAGNETIC CALIBRATION",
    rtk: "تصحيح RTK",
    settings: "ANTENNA SETTINGS",
    system: "النظام",
    about: "حول",
    connection: "الاتصال",
    commissioning: "التشغيل",
    sharing: "المشاركة",
  },
};

/** A text each screen shows once the capture has been playing, per language. */
const MARKERS: Record<"en" | "fr" | "ar", Partial<Record<ScreenId, string>>> = {
  en: { dashboard: "AVAILABLE", gnss: "IN VIEW", mag: "TARGET", settings: "SENSOR FILTERS", rtk: "PROVIDER", about: "SITE WEB" },
  fr: { dashboard: "DISPONIBLE", gnss: "EN VUE", mag: "OBJECTIF", settings: "FILTRES CAPTEURS", rtk: "PRESTATAIRE", about: "SITE WEB" },
  ar: { dashboard: "متاح", gnss: "IN VIEW", mag: "TARGET", settings: "SENSOR FILTERS", about: "SITE WEB" },
};

for (const lang of ["en", "fr", "ar"] as const) {
  test(`every screen renders in ${lang}`, async ({ page }) => {
    const problems: string[] = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("console", (m) => {
      if (m.type() === "error" && !m.text().includes("404")) problems.push(m.text());
    });
    const shell = await new Shell(page).open({ lang });
    await expect(page.locator("html")).toHaveAttribute("lang", lang);
    await expect(page.locator("html")).toHaveAttribute("dir", lang === "ar" ? "rtl" : "ltr");
    await shell.connect();
    // Let the capture fill the position, the satellites and the terminal.
    await expect(page.locator(".device-icon.connected")).toBeVisible();
    await page.waitForTimeout(1200);

    for (const id of ALL_SCREENS) {
      await shell.go(id);
      await expect(shell.title).toHaveText(TITLES[lang][id]);
      const marker = MARKERS[lang][id];
      if (marker) await expect(shell.content).toContainText(marker);
      await shell.screenshot(`${lang}-${id}`);
    }

    const sidebar = await shell.sidebar.boundingBox();
    const content = await shell.content.boundingBox();
    if (lang === "ar") {
      // Right to left: the sidebar stands at the right edge of the window.
      expect(sidebar!.x).toBeGreaterThan(content!.x);
      expect(sidebar!.x + sidebar!.width).toBeCloseTo(1280, 0);
    } else {
      expect(sidebar!.x).toBe(0);
    }
    expect(problems).toEqual([]);
  });
}

test("a language chosen in the sidebar redraws everything and survives a reload", async ({ page }) => {
  const shell = await new Shell(page).open({ lang: "en" });
  await shell.go("settings");
  await expect(shell.title).toHaveText("ANTENNA SETTINGS");
  await shell.language.selectOption("fr");
  await expect(shell.title).toHaveText("RÉGLAGES ANTENNE");
  await expect(shell.pill).toHaveText("DÉCONNECTÉ");
  await expect(shell.navItem("about")).toHaveText("À propos");
  await expect(shell.content).toContainText("Connectez l'antenne pour lire et modifier la configuration.");
  await shell.language.selectOption("ar");
  await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
  await expect(shell.pill).toHaveText("غير متصل");

  await page.reload();
  await expect(shell.title).toHaveText("لوحة التحكم");
  await expect(shell.language).toHaveValue("ar");
});
