// Readers for the fields of NMEA 0183 sentences and of the antenna's status
// lines. They never throw: an empty or unreadable field gives null, which the
// decoder treats as "no new value" (never as zero).

import { plainDecimalAt } from "./plainDecimal";

export type ConstellationName = "GPS" | "GLONASS" | "Galileo" | "BeiDou" | "QZSS" | "NavIC";

/** NMEA 4.10 GSA system ids. */
export const systemIdConstellations: ReadonlyMap<number, ConstellationName> = new Map([
  [1, "GPS"],
  [2, "GLONASS"],
  [3, "Galileo"],
  [4, "BeiDou"],
  [5, "QZSS"],
  [6, "NavIC"],
]);

const HEX_DIGITS = /^[0-9a-fA-F]+/;
const DEC_INTEGER = /^[+-]?\d+/;

function finiteOrNull(n: number): number | null {
  if (!Number.isFinite(n)) return null;
  return n === 0 ? 0 : n; // no negative zero in the record
}

/** Integer field: "0x" hexadecimal or decimal leading digits (12.7 reads 12). */
export function parseIntField(value: string | undefined): number | null {
  if (value === undefined || value === "") return null;
  // Plain digits, the usual case on a live stream, without building a match.
  if (value.length <= 15) {
    let n = 0;
    let i = 0;
    for (; i < value.length; i++) {
      const c = value.charCodeAt(i);
      if (c < 48 || c > 57) break;
      n = n * 10 + (c - 48);
    }
    if (i === value.length) return n;
  }
  let text = value.trim();
  if (text.endsWith(",")) text = text.slice(0, -1);
  if (text.length > 1 && text[0] === "0" && (text[1] === "x" || text[1] === "X")) {
    const m = HEX_DIGITS.exec(text.slice(2));
    return m ? finiteOrNull(parseInt(m[0], 16)) : null;
  }
  const m = DEC_INTEGER.exec(text);
  return m ? finiteOrNull(parseInt(m[0], 10)) : null;
}

/** Whether a decimal number can start with this character: a digit, a sign or a point. */
function startsDecimal(code: number): boolean {
  return (code >= 48 && code <= 57) || code === 43 /* + */ || code === 45 /* - */ || code === 46; /* . */
}

/** Decimal field: the longest leading decimal number, null when none or not finite. */
export function parseFloatField(value: string | undefined): number | null {
  if (value === undefined || value === "") return null;
  const plain = plainDecimalAt(value, 0, value.length);
  if (plain === plain) return plain; // not NaN: a plain decimal, the usual case
  // parseFloat skips leading white space; the number must start the field,
  // so " 12" has none. From a digit, sign or point it skips nothing.
  if (!startsDecimal(value.charCodeAt(0))) return null;
  return finiteOrNull(parseFloat(value));
}

const TRUE_WORDS = new Set(["1", "true", "yes", "on", "active", "running"]);
const FALSE_WORDS = new Set(["0", "false", "no", "off", "inactive", "stale"]);

export function parseBoolWord(value: string | undefined): boolean | null {
  if (value === undefined) return null;
  const word = value.trim().toLowerCase();
  if (TRUE_WORDS.has(word)) return true;
  if (FALSE_WORDS.has(word)) return false;
  return null;
}

/**
 * Angle folded into [0, 360). The remainder is taken first and 360 added only
 * to a negative one, so an angle already in range comes back bit for bit
 * (adding 360 to every angle would turn 244.67 into 244.66999999999996).
 */
export function normalizeDegrees(a: number): number {
  let r = a % 360;
  if (r < 0) r += 360;
  if (r >= 360) r -= 360; // a tiny negative angle plus 360 rounds to 360
  return r === 0 ? 0 : r;
}

/** ddmm.mmmm plus hemisphere to signed decimal degrees (south and west negative). */
export function parseNmeaCoordinate(value: string | undefined, hemisphere: string | undefined): number | null {
  if (!value || !hemisphere) return null;
  const v = parseFloatField(value);
  if (v === null) return null;
  return coordinateFrom(v, hemisphere === "S" || hemisphere === "W");
}

/** ddmm.mmmm already read as a number to signed decimal degrees. */
export function coordinateFrom(v: number, negative: boolean): number | null {
  const degrees = Math.trunc(v / 100);
  const result = degrees + (v - 100 * degrees) / 60;
  return finiteOrNull(negative ? -result : result);
}

/** hhmmss[.ss] to hh:mm:ss[.ss]; the seconds keep their fraction as received. */
export function formatUtcTime(t: string | undefined): string | null {
  if (t === undefined || t.length < 6) return null;
  return `${t.slice(0, 2)}:${t.slice(2, 4)}:${t.slice(4)}`;
}

/** ddmmyy to yyyy-mm-dd; years before 70 are taken as 20yy. Anything but six digits is no date. */
export function formatRmcDate(d: string | undefined): string | null {
  if (d === undefined || d.length !== 6) return null;
  for (let i = 0; i < 6; i++) {
    const c = d.charCodeAt(i);
    if (c < 48 || c > 57) return null;
  }
  const yy = (d.charCodeAt(4) - 48) * 10 + (d.charCodeAt(5) - 48);
  const year = yy < 70 ? 2000 + yy : 1900 + yy;
  return `${String(year).padStart(4, "0")}-${d.slice(2, 4)}-${d.slice(0, 2)}`;
}

/** Constellation of a talker id (the two characters at `from`); "GN" (combined) and unknown talkers give null. */
export function constellationFromTalker(address: string, from = 0): ConstellationName | null {
  // Read from the two character codes: this runs for every satellite sentence.
  const a = address.charCodeAt(from);
  const b = address.charCodeAt(from + 1);
  if (a === 71 /* G */) {
    switch (b) {
      case 80: // P
        return "GPS";
      case 76: // L
        return "GLONASS";
      case 65: // A
        return "Galileo";
      case 66: // B
        return "BeiDou";
      case 81: // Q
        return "QZSS";
      case 73: // I
        return "NavIC";
      default:
        return null;
    }
  }
  return a === 66 /* B */ && b === 68 /* D */ ? "BeiDou" : null;
}

/** XOR of the character codes of a sentence body (between "$" and "*"). */
export function nmeaChecksum(body: string): number {
  return nmeaChecksumOf(body, 0, body.length);
}

/** XOR of the character codes of text[from, to). */
export function nmeaChecksumOf(text: string, from: number, to: number): number {
  let sum = 0;
  for (let i = from; i < to; i++) sum ^= text.charCodeAt(i);
  return sum;
}

function hexDigit(code: number): number {
  if (code >= 48 && code <= 57) return code - 48; // 0-9
  if (code >= 65 && code <= 70) return code - 55; // A-F
  if (code >= 97 && code <= 102) return code - 87; // a-f
  return -1;
}

/**
 * The two characters after a "*" read as hexadecimal (their leading hex
 * digits, either case); null when fewer than two follow or none is a digit.
 */
export function readChecksumDigits(text: string, star: number, end = text.length): number | null {
  if (end < star + 3) return null;
  const high = hexDigit(text.charCodeAt(star + 1));
  if (high < 0) return null;
  const low = hexDigit(text.charCodeAt(star + 2));
  return low < 0 ? high : high * 16 + low;
}

/**
 * key=value tokens of a status line: a token counts when its first "=" is
 * neither its first nor its last character; one trailing comma is dropped
 * from the value; a later duplicate key wins.
 */
export function parseKeyValues(tokens: readonly string[]): Map<string, string> {
  const pairs = new Map<string, string>();
  for (const token of tokens) {
    const eq = token.indexOf("=");
    if (eq <= 0 || eq === token.length - 1) continue;
    let value = token.slice(eq + 1);
    if (value.endsWith(",")) value = value.slice(0, -1);
    pairs.set(token.slice(0, eq), value);
  }
  return pairs;
}
