// The console's screens: their fixed ids, their French titles (which are also
// their translation keys) and the order of the two sidebar lists.

import type { TranslationKey } from "./dictionary";

export type ScreenId =
  | "dashboard"
  | "console"
  | "gnss"
  | "attitude"
  | "mag"
  | "rtk"
  | "settings"
  | "system"
  | "about"
  | "connection"
  | "commissioning"
  | "sharing";

export const screenTitles: Readonly<Record<ScreenId, TranslationKey>> = {
  dashboard: "Dashboard",
  console: "Terminal",
  gnss: "Position",
  attitude: "Cap & Attitude",
  mag: "Calibration magnétique",
  rtk: "Correction RTK",
  settings: "Réglages antenne",
  system: "Système",
  about: "À propos",
  connection: "Connexion",
  commissioning: "Mise en service",
  sharing: "Partage",
};

export const primaryNav: readonly ScreenId[] = ["dashboard", "console"];
export const detailNav: readonly ScreenId[] = ["gnss", "attitude", "mag", "rtk", "commissioning", "sharing", "settings", "system", "about"];

export type Navigate = (screen: ScreenId) => void;
