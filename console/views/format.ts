// Display formatting: every number in the French style (decimal comma, digit
// groups split by a narrow no-break space), whatever the chosen language, and
// the colours that go with the statuses.
//
// Digits are produced here rather than by Intl.NumberFormat: grouping and
// rounding differ between ICU versions, and the same text must come out of
// Node, Chromium and WebKitGTK. Rounding works on the shortest decimal text of
// the number (Number.prototype.toString, exactly specified by ECMAScript), so
// 1.005 with two decimals gives 1,01 as a person reading the value expects.

import type { ConnectionState, RtkState } from "../logic/store";
import type { TranslationKey } from "./dictionary";

/** U+202F NARROW NO-BREAK SPACE: between a number and its unit, and between digit groups. */
export const unitSeparator = "\u202F";
const GROUP_SEPARATOR = "\u202F";
export const ABSENT = "—";

export type MaybeNumber = number | null | undefined;

function isPresent(value: MaybeNumber): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** The decimal digits of a non-negative finite number: integer part and fraction digits, no exponent. */
function decimalDigits(abs: number): { whole: string; fraction: string } {
  const text = abs.toString();
  const e = text.indexOf("e");
  const mantissa = e < 0 ? text : text.slice(0, e);
  const exponent = e < 0 ? 0 : parseInt(text.slice(e + 1), 10);
  const dot = mantissa.indexOf(".");
  const digits = dot < 0 ? mantissa : mantissa.slice(0, dot) + mantissa.slice(dot + 1);
  let point = (dot < 0 ? mantissa.length : dot) + exponent;
  let all = digits;
  if (point <= 0) {
    all = "0".repeat(1 - point) + all;
    point = 1;
  } else if (point > all.length) {
    all = all + "0".repeat(point - all.length);
  }
  return { whole: all.slice(0, point).replace(/^0+(?=\d)/, ""), fraction: all.slice(point) };
}

/** Adds one to a string of decimal digits. */
function incrementDigits(digits: string): string {
  const out = digits.split("");
  let i = out.length - 1;
  while (i >= 0) {
    if (out[i] === "9") {
      out[i] = "0";
      i--;
    } else {
      out[i] = String.fromCharCode(out[i].charCodeAt(0) + 1);
      return out.join("");
    }
  }
  return "1" + out.join("");
}

/** Whole and fraction digits of |value| rounded half away from zero to `decimals` places. */
function roundedDigits(abs: number, decimals: number): { whole: string; fraction: string } {
  const { whole, fraction } = decimalDigits(abs);
  const kept = fraction.slice(0, decimals).padEnd(decimals, "0");
  const roundUp = fraction.length > decimals && fraction.charCodeAt(decimals) >= 53; /* '5' */
  if (!roundUp) return { whole, fraction: kept };
  const bumped = incrementDigits(whole + kept);
  const cut = bumped.length - decimals;
  return { whole: bumped.slice(0, cut), fraction: bumped.slice(cut) };
}

function groupThousands(whole: string): string {
  if (whole.length < 4) return whole;
  let out = "";
  const head = whole.length % 3;
  if (head > 0) out = whole.slice(0, head);
  for (let i = head; i < whole.length; i += 3) out += (out ? GROUP_SEPARATOR : "") + whole.slice(i, i + 3);
  return out;
}

function sanitizeDecimals(decimals: number): number {
  return Number.isFinite(decimals) ? Math.min(Math.max(Math.trunc(decimals), 0), 20) : 0;
}

function compose(value: number, decimals: number, dropTrailingZeros: boolean, grouped: boolean): string {
  if (!Number.isFinite(value)) return ABSENT;
  const n = sanitizeDecimals(decimals);
  const { whole, fraction } = roundedDigits(Math.abs(value), n);
  const frac = dropTrailingZeros ? fraction.replace(/0+$/, "") : fraction;
  // A value below zero keeps its sign even when it rounds to zero; −0 itself has none.
  const sign = value < 0 ? "-" : "";
  return sign + (grouped ? groupThousands(whole) : whole) + (frac ? "," + frac : "");
}

/** Fixed mode: exactly `decimals` decimals. */
export function formatNumber(value: number, decimals: number): string {
  return compose(value, decimals, false, true);
}

/** Up-to mode: at most `decimals` decimals, trailing zeros and a bare comma dropped. */
export function formatNumberUpTo(value: number, decimals: number): string {
  return compose(value, decimals, true, true);
}

/** Plain decimal digits of a count: no grouping, no decimals. */
function plainDigits(value: number): string {
  return compose(value, 0, false, false);
}

function withUnit(value: MaybeNumber, decimals: number, unit: string): string {
  return isPresent(value) ? formatNumber(value, decimals) + unitSeparator + unit : ABSENT;
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export const fmt = Object.freeze({
  meters: (v: MaybeNumber) => withUnit(v, 1, "m"),
  metersPrecise: (v: MaybeNumber) => withUnit(v, 2, "m"),
  speed: (knots: MaybeNumber) => withUnit(knots, 1, "nd"),
  angle: (degrees: MaybeNumber) => (isPresent(degrees) ? formatNumber(degrees, 1) + "°" : ABSENT),
  angleWide: (degrees: MaybeNumber) => {
    if (!isPresent(degrees)) return ABSENT;
    // Normalised before rounding: 359.96 shows as 360,0°.
    const v = ((degrees % 360) + 360) % 360;
    return formatNumber(v, 1).padStart(5, "0") + "°";
  },
  temperatureC: (v: MaybeNumber) => withUnit(v, 1, "°C"),
  hPa: (v: MaybeNumber) => withUnit(v, 1, "hPa"),
  seconds: (v: MaybeNumber) => withUnit(v, 1, "s"),
  rpm: (v: MaybeNumber) => withUnit(v, 0, "tr/min"),
  coordinate: (degrees: number, isLatitude: boolean) => {
    const hemisphere = isLatitude ? (degrees >= 0 ? "N" : "S") : degrees >= 0 ? "E" : "O";
    return formatNumber(Math.abs(degrees), 6) + "° " + hemisphere;
  },
  bytes: (n: MaybeNumber) => {
    if (!isPresent(n)) return ABSENT;
    if (n >= GIB) return formatNumber(n / GIB, 1) + unitSeparator + "Go";
    if (n >= MIB) return formatNumber(n / MIB, 1) + unitSeparator + "Mo";
    if (n >= KIB) return formatNumber(n / KIB, 1) + unitSeparator + "ko";
    return plainDigits(n) + unitSeparator + "o";
  },
});

export function oneDecimal(v: MaybeNumber): string {
  return isPresent(v) ? formatNumber(v, 1) : ABSENT;
}

export function twoDecimals(v: MaybeNumber): string {
  return isPresent(v) ? formatNumber(v, 2) : ABSENT;
}

/** Byte counts of the correction screen: ordinary space, capital K, no gigabyte step. */
export function formatRtkBytes(n: number): string {
  if (n >= MIB) return formatNumberUpTo(n / MIB, 1) + " Mo";
  if (n >= KIB) return formatNumberUpTo(n / KIB, 1) + " Ko";
  return plainDigits(n) + " o";
}

export function formatCorrectionAge(ms: MaybeNumber): string {
  if (!isPresent(ms)) return ABSENT;
  if (ms < 1000) return plainDigits(ms) + " ms";
  if (ms < 60_000) return formatNumberUpTo(ms / 1000, 1) + " s";
  return plainDigits(Math.floor(ms / 60_000 + 0.5)) + " min";
}

// ---- words and colours --------------------------------------------------------

/** Texts that mean "no data", compared trimmed and lower-cased. */
export const unavailableWords: ReadonlySet<string> = new Set(["", "—", "aucun", "no fix", "invalide", "inactif", "indisponible"]);

export function isUnavailableText(text: string | null | undefined): boolean {
  return unavailableWords.has((text ?? "").trim().toLowerCase());
}

function includesAny(s: string, words: readonly string[]): boolean {
  return words.some((w) => s.includes(w));
}

const RTK_FIXED = ["rtk fixé", "rtk fixe", "rtk fixed"];
const RTK_FLOAT = ["flottant", "float"];
const DIFFERENTIAL = ["dgnss", "dgps"];

function isPlainGnss(s: string): boolean {
  return s.includes("gnss") || s === "gps" || s === "pps";
}

/** Colour of a fix text as the decoder stores it (French, never its translation). */
export function fixColor(fixText: string | null | undefined): string {
  const s = (fixText ?? "").trim().toLowerCase();
  if (unavailableWords.has(s)) return "var(--unavailable)";
  if (includesAny(s, RTK_FIXED)) return "var(--fix-rtk-fixed)";
  if (includesAny(s, RTK_FLOAT)) return "var(--fix-rtk-float)";
  if (includesAny(s, DIFFERENTIAL)) return "var(--fix-dgnss)";
  if (isPlainGnss(s)) return "var(--fix-gnss)";
  if (includesAny(s, ["acquisition", "estimé", "estime"])) return "var(--warning)";
  return "var(--success)";
}

/** The accuracy shown beside the fix, estimated from the fix kind and the HDOP; null when there is none. */
export function estimatedAccuracy(fixText: string | null | undefined, hdop: MaybeNumber): string | null {
  const s = (fixText ?? "").trim().toLowerCase();
  if (unavailableWords.has(s)) return null;
  const h = isPresent(hdop) && hdop > 0 ? hdop : null;
  const k = h ?? 1;
  let e: number;
  if (includesAny(s, RTK_FIXED)) e = Math.max(0.02, 0.02 * k);
  else if (includesAny(s, RTK_FLOAT)) e = Math.max(0.1, 0.2 * k);
  else if (includesAny(s, DIFFERENTIAL)) e = Math.max(0.5, 1 * k);
  else if (isPlainGnss(s)) e = Math.max(1.5, 3 * k);
  else if (h === null) return null;
  else e = Math.max(1.5, 3 * h);
  const decimals = e < 1 ? 2 : e < 10 ? 1 : 0;
  return formatNumber(e, decimals) + unitSeparator + "m";
}

const CONSTELLATIONS: Readonly<Record<string, { color: string; letter: string }>> = Object.freeze({
  GPS: { color: "#39D084", letter: "G" },
  GLONASS: { color: "#E5484D", letter: "R" },
  Galileo: { color: "#4A9EFF", letter: "E" },
  BeiDou: { color: "#FFAA33", letter: "B" },
  QZSS: { color: "#B37FE0", letter: "Q" },
  NavIC: { color: "#38C5C9", letter: "I" },
});
const OTHER_CONSTELLATION_COLOR = "#6E7A86";

export function constellationColor(name: string): string {
  return Object.hasOwn(CONSTELLATIONS, name) ? CONSTELLATIONS[name].color : OTHER_CONSTELLATION_COLOR;
}

export function constellationLetter(name: string): string {
  return Object.hasOwn(CONSTELLATIONS, name) ? CONSTELLATIONS[name].letter : "";
}

/** A status word (a translation key, translated by the caller) and its colour. */
export interface StatusLook {
  label: TranslationKey;
  color: string;
}

export function connectionStatus(state: Pick<ConnectionState, "kind"> | null | undefined): StatusLook {
  switch (state?.kind) {
    case "connected":
      return { label: "Connecté", color: "var(--success)" };
    case "connecting":
      return { label: "Connexion…", color: "var(--warning)" };
    case "reconnecting":
      return { label: "Reconnexion…", color: "var(--warning)" };
    case "error":
      return { label: "Erreur", color: "var(--error)" };
    default:
      return { label: "Déconnecté", color: "var(--unavailable)" };
  }
}

export function rtkStatus(state: Pick<RtkState, "kind"> | null | undefined): StatusLook {
  switch (state?.kind) {
    case "streaming":
      return { label: "Connecté", color: "var(--success)" };
    case "connecting":
      return { label: "Connexion…", color: "var(--warning)" };
    case "testing":
      return { label: "Test…", color: "var(--warning)" };
    case "success":
      return { label: "Test réussi", color: "var(--success)" };
    case "error":
      return { label: "Erreur", color: "var(--error)" };
    default:
      return { label: "Inactif", color: "var(--unavailable)" };
  }
}

const TRAFFIC_COLORS: Readonly<Record<string, string>> = Object.freeze({
  NTRIP: "var(--primary)",
  RTCM: "var(--success)",
  GGA: "var(--tertiary)",
  UM982: "var(--fix-rtk-float)",
  ERREUR: "var(--error)",
});

export function trafficDirectionColor(tag: string): string {
  const key = (tag ?? "").toUpperCase();
  return Object.hasOwn(TRAFFIC_COLORS, key) ? TRAFFIC_COLORS[key] : "var(--outline)";
}
