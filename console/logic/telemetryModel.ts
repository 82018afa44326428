// The console's live record of the antenna. Null means "no value yet"; the
// record is replaced on every change, never modified in place.

import type { ConstellationName } from "./nmeaFields";

export interface SatelliteInfo {
  /** PRN exactly as received, leading zeros included. */
  id: string;
  elevation: number;
  azimuth: number;
  /** dB-Hz; 0 when not reported. */
  snr: number;
  isUsed: boolean;
  constellation: ConstellationName;
}

export interface ConstellationInfo {
  name: ConstellationName;
  visible: number;
  used: number;
}

export interface GnssTelemetry {
  fix: string;
  /** HDOP */
  precision: number | null;
  /** Course over ground, degrees true. */
  cog: number | null;
  /** Speed over ground, knots. */
  sog: number | null;
  lat: number | null;
  lon: number | null;
  /** Metres above mean sea level. */
  altitude: number | null;
  satellitesUsed: number | null;
  satellites: SatelliteInfo[];
  constellations: ConstellationInfo[];
}

export interface AttitudeTelemetry {
  /** Degrees in [0, 360). */
  heading: number | null;
  headingSource: HeadingSource | "";
  pitch: number | null;
  roll: number | null;
  heave: number | null;
  /** Degrees per minute, as sent. */
  rateOfTurn: number | null;
  /** Hectopascal. */
  baro: number | null;
  /** Degrees Celsius. */
  airTemp: number | null;
  waveHeight: number | null;
  wavePeriod: number | null;
}

export interface N2kTelemetry {
  /** Metres. */
  depth: number | null;
  engineRpm: number | null;
  engineTemp: number | null;
  batteryVoltage: number | null;
}

export interface SystemTelemetry {
  antennaTemp: number | null;
  /** Bytes. */
  flashUsed: number | null;
  /** Bytes. */
  flashFree: number | null;
  firmwareVersion: string;
  updateAvailable: boolean;
}

export interface Telemetry {
  gnss: GnssTelemetry;
  attitude: AttitudeTelemetry;
  n2k: N2kTelemetry;
  system: SystemTelemetry;
  /** "yyyy-mm-dd hh:mm:ss UTC" from RMC with a date, or "hh:mm:ss". */
  gpsTimeUtc: string | null;
}

/** What one GGA sentence said (null where its field was empty or unreadable). */
export interface ReceiverEpoch {
  /** GGA fix quality (0 none, 1 GNSS, 2 DGNSS, 4 RTK fixed, 5 RTK float, …). */
  quality: number | null;
  /** The record's fix label after this sentence. */
  fix: string;
  lat: number | null;
  lon: number | null;
  /** Metres above mean sea level. */
  altitude: number | null;
  /** Geoid separation (m): the ellipsoid height is altitude + separation. */
  separation: number | null;
  satellitesUsed: number | null;
  hdop: number | null;
  differentialAgeS: number | null;
}

/**
 * Told of every sentence as it is read, before change detection, so a
 * chart sees each of the antenna's samples even when several arrive in one
 * chunk or repeat the same value.
 */
export interface TelemetryObserver {
  epoch(e: ReceiverEpoch): void;
  attitude(a: Readonly<Partial<AttitudeTelemetry>>): void;
}

export type HeadingSource = "GNSS" | "Attitude" | "Compas vrai" | "Compas magnétique";

const TRUE_HEADING_SOURCES: ReadonlySet<string> = new Set(["GNSS", "Attitude", "Compas vrai"]);

export function isTrueHeadingSource(source: string): boolean {
  return TRUE_HEADING_SOURCES.has(source);
}

const FIX_LABELS: readonly string[] = ["Aucun", "GNSS", "DGNSS", "PPS", "RTK fixé", "RTK flottant", "Estimé", "Manuel", "Simulation"];

/** Label of a GGA fix quality; null (keep the previous label) for any other value. */
export function fixQualityLabel(quality: number | null): string | null {
  if (quality === null || !Number.isInteger(quality)) return null;
  return FIX_LABELS[quality] ?? null;
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const child of Object.values(value)) deepFreeze(child);
    Object.freeze(value);
  }
  return value;
}

export const defaultTelemetry: Readonly<Telemetry> = deepFreeze({
  gnss: {
    fix: "Aucun",
    precision: null,
    cog: null,
    sog: null,
    lat: null,
    lon: null,
    altitude: null,
    satellitesUsed: null,
    satellites: [],
    constellations: [],
  },
  attitude: {
    heading: null,
    headingSource: "",
    pitch: null,
    roll: null,
    heave: null,
    rateOfTurn: null,
    baro: null,
    airTemp: null,
    waveHeight: null,
    wavePeriod: null,
  },
  n2k: { depth: null, engineRpm: null, engineTemp: null, batteryVoltage: null },
  system: {
    antennaTemp: null,
    flashUsed: null,
    flashFree: null,
    firmwareVersion: "—",
    updateAvailable: false,
  },
  gpsTimeUtc: null,
});

/** A deep, unfrozen copy: what the store publishes to the screens. */
export function cloneTelemetry(t: Readonly<Telemetry>): Telemetry {
  return {
    gnss: {
      ...t.gnss,
      satellites: t.gnss.satellites.map((s) => ({ ...s })),
      constellations: t.gnss.constellations.map((c) => ({ ...c })),
    },
    attitude: { ...t.attitude },
    n2k: { ...t.n2k },
    system: { ...t.system },
    gpsTimeUtc: t.gpsTimeUtc,
  };
}

/** Structural equality of plain records, lists compared element by element in order. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}
