// The antenna's line protocol as the console speaks it: the commands it sends,
// the configuration replies it reads, the raw magnetometer sentence and the
// GGA line kept for the caster. Every received line is read on its own; no
// reply is ever paired with the command that caused it.

import {
  HARD_IRON_LIMIT_MILLI_UT,
  NORM_LIMIT_MILLI_UT,
  SOFT_IRON_LIMIT_SCALED,
  clamp,
  roundHalfUp,
  type MagSample,
  type MagSolution,
} from "./calibration";
import { nmeaChecksum, readChecksumDigits } from "./nmeaFields";

export type AttitudeFilter = "dynamic" | "smooth";
export type DeviceHeadingSource = "eskf" | "mag";

export interface DeviceConfig {
  version: number | null;
  loadedFromFlash: boolean;
  writesEnabled: boolean;
  /** Lower case, as reported: "dynamic" or "smooth". */
  attitudeFilter: string;
  /** Lower case, as reported: "eskf" or "mag". */
  headingSource: string;
  attitudeRateHz: number;
  positionRateHz: number;
}

export const defaultDeviceConfig: Readonly<DeviceConfig> = Object.freeze({
  version: null,
  loadedFromFlash: false,
  writesEnabled: false,
  attitudeFilter: "dynamic",
  headingSource: "eskf",
  attitudeRateHz: 10,
  positionRateHz: 10,
});

export const attitudeRatesHz: readonly number[] = Object.freeze([5, 10, 20, 50]);
export const positionRatesHz: readonly number[] = Object.freeze([5, 10, 20]);
export const attitudeFilters: readonly AttitudeFilter[] = Object.freeze(["dynamic", "smooth"] as const);
export const deviceHeadingSources: readonly DeviceHeadingSource[] = Object.freeze(["eskf", "mag"] as const);

// ---- commands ----------------------------------------------------------------

export const CONFIG_GET_COMMAND = "CONFIG_GET";
export const RESET_DEFAULTS_COMMAND = "CONFIG_SET reset_defaults=true save=true";
export const MAG_RAW_ON_COMMAND = "MAG_RAW 1";
export const MAG_RAW_OFF_COMMAND = "MAG_RAW 0";
export const MAG_CAL_SAVE_COMMAND = "MAG_CAL_SAVE";
export const MAG_CAL_GET_COMMAND = "MAG_CAL_GET";

/** One-word diagnostic commands offered as buttons, in display order. */
export const quickCommands: readonly string[] = Object.freeze([
  "INFO",
  "CONFIG_GET",
  "STORAGE_STATUS",
  "LOGGING_STATUS",
  "N2K_STATUS",
  "DIAG",
  "FLASHINFO",
  "QUEUES",
  "PGN_SCAN",
  "MAG_CAL_GET",
  "HELP",
]);

// The setters take a value from the screen; anything outside the allowed set
// gives null (send nothing) so no other text can ride along in the command.

export function attitudeFilterCommand(value: string): string | null {
  return (attitudeFilters as readonly string[]).includes(value) ? `CONFIG_SET attitude_filter=${value} save=true` : null;
}

export function headingSourceCommand(value: string): string | null {
  return (deviceHeadingSources as readonly string[]).includes(value) ? `CONFIG_SET heading_source=${value} save=true` : null;
}

export function attitudeRateCommand(hz: number): string | null {
  return attitudeRatesHz.includes(hz) ? `CONFIG_SET attitude_rate_hz=${hz} save=true` : null;
}

export function positionRateCommand(hz: number): string | null {
  return positionRatesHz.includes(hz) ? `CONFIG_SET position_rate_hz=${hz} save=true` : null;
}

/** An integer in plain decimal within [low, high]: no exponent, no plus sign, no "-0". */
function wireInteger(value: number, low: number, high: number): string {
  const n = clamp(roundHalfUp(Number.isFinite(value) ? value : 0), low, high);
  return String(n === 0 ? 0 : n);
}

/** The MAG_CAL_SET line writing a calibration solution to the antenna. */
export function buildMagCalSetCommand(solution: MagSolution): string {
  const tokens = ["MAG_CAL_SET", "en=1", solution.normRefMilliUt > 0 ? "guard=1" : "guard=0"];
  const axes = ["hx", "hy", "hz"];
  for (let k = 0; k < 3; k++) {
    tokens.push(`${axes[k]}=${wireInteger(solution.hardIronMilliUt[k], -HARD_IRON_LIMIT_MILLI_UT, HARD_IRON_LIMIT_MILLI_UT)}`);
  }
  for (let row = 0; row < 3; row++) {
    for (let col = 0; col < 3; col++) {
      const v = wireInteger(solution.softIronScaled[row][col], -SOFT_IRON_LIMIT_SCALED, SOFT_IRON_LIMIT_SCALED);
      tokens.push(`a${row}${col}=${v}`);
    }
  }
  tokens.push(`norm=${wireInteger(solution.normRefMilliUt, 0, NORM_LIMIT_MILLI_UT)}`);
  tokens.push(`tol=${wireInteger(solution.normTolMilliUt, 0, NORM_LIMIT_MILLI_UT)}`);
  return tokens.join(" ");
}

// ---- received lines ---------------------------------------------------------

const LEADING_DIGITS = /^\d+/;
const SIGNED_INTEGER = /^[+-]?\d+/;

function leadingDecimal(value: string): number | null {
  const m = LEADING_DIGITS.exec(value);
  if (!m) return null;
  const n = parseInt(m[0], 10);
  return Number.isFinite(n) ? n : null;
}

function isYes(value: string): boolean {
  const v = value.toLowerCase();
  return v === "1" || v === "true" || v === "yes" || v === "on";
}

/**
 * Applies a configuration reply ("SL CONFIG …" / "SL … CONFIG_SET …") to the
 * console's copy of the configuration. Returns `current` itself when the line
 * is not such a reply or carries no key=value pair.
 */
export function applyConfigLine(line: string, current: Readonly<DeviceConfig>): DeviceConfig {
  const tokens = line.trim().split(/\s+/);
  if (tokens[0] !== "SL" || !tokens.some((t) => t === "CONFIG" || t === "CONFIG_SET")) return current;
  const pairs = new Map<string, string>();
  for (const token of tokens) {
    const eq = token.indexOf("=");
    if (eq <= 0) continue;
    let value = token.slice(eq + 1);
    if (value.endsWith(",")) value = value.slice(0, -1);
    pairs.set(token.slice(0, eq).toLowerCase(), value);
  }
  if (pairs.size === 0) return current;

  const next: DeviceConfig = { ...current };
  for (const [key, value] of pairs) {
    if (value === "") continue;
    switch (key) {
      case "version": {
        const v = leadingDecimal(value);
        if (v !== null && v !== 0) next.version = v;
        break;
      }
      case "loaded":
        next.loadedFromFlash = isYes(value);
        break;
      case "writes":
        next.writesEnabled = isYes(value);
        break;
      case "attitude_filter":
        next.attitudeFilter = value.toLowerCase();
        break;
      case "heading_source":
        next.headingSource = value.toLowerCase();
        break;
      case "attitude_rate_hz": {
        const v = leadingDecimal(value);
        if (v !== null && attitudeRatesHz.includes(v)) next.attitudeRateHz = v;
        break;
      }
      case "position_rate_hz": {
        const v = leadingDecimal(value);
        if (v !== null && positionRatesHz.includes(v)) next.positionRateHz = v;
        break;
      }
    }
  }
  return next;
}

function readSignedInteger(value: string | undefined): number | null {
  if (value === undefined) return null;
  const m = SIGNED_INTEGER.exec(value);
  if (!m) return null;
  const n = parseInt(m[0], 10);
  return Number.isFinite(n) ? n + 0 : null;
}

/** One raw magnetometer sample from "$PMMCR,x,y,z[*hh]", or null when the line is none. */
export function parsePmmcr(line: string): MagSample | null {
  const text = line.trim();
  if (!text.startsWith("$PMMCR,")) return null;
  const star = text.indexOf("*");
  const body = star < 0 ? text.slice(1) : text.slice(1, star);
  if (star >= 0) {
    const expected = readChecksumDigits(text, star);
    if (expected !== null && nmeaChecksum(body) !== expected) return null;
  }
  const fields = body.split(",");
  const x = readSignedInteger(fields[1]);
  const y = readSignedInteger(fields[2]);
  const z = readSignedInteger(fields[3]);
  if (x === null || y === null || z === null) return null;
  return [x, y, z];
}

/**
 * The line to keep as the latest GGA for the caster ("$", two characters,
 * "GGA,", a checksum that matches), else null. A damaged line, or two
 * halves glued together, must not become the position a caster builds its
 * corrections for.
 */
export function captureGgaLine(line: string): string | null {
  const text = line.trim();
  if (text.charCodeAt(0) !== 36 || text.slice(3, 7) !== "GGA,") return null;
  const star = text.lastIndexOf("*");
  if (star < 0 || text.length !== star + 3) return null;
  const expected = readChecksumDigits(text, star);
  return expected !== null && nmeaChecksum(text.slice(1, star)) === expected ? text : null;
}
