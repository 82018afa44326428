// TelemetryDecoder: turns the text received from the antenna into lines,
// checks each NMEA sentence, and keeps one Telemetry record up to date. No
// timers and no I/O: the store feeds it chunks and publishes the record when a
// chunk changed it.

import {
  formatRmcDate,
  formatUtcTime,
  nmeaChecksumOf,
  normalizeDegrees,
  parseBoolWord,
  parseFloatField,
  parseIntField,
  parseKeyValues,
  parseNmeaCoordinate,
  readChecksumDigits,
  type ConstellationName,
} from "./nmeaFields";
import { SatelliteGroups } from "./satelliteGroups";
import {
  cloneTelemetry,
  deepEqual,
  defaultTelemetry,
  fixQualityLabel,
  isTrueHeadingSource,
  type AttitudeTelemetry,
  type GnssTelemetry,
  type SystemTelemetry,
  type Telemetry,
} from "./telemetryModel";

export * from "./telemetryModel";
export * from "./nmeaFields";
export type { ViewSatellite } from "./satelliteGroups";

/** Past this many characters without a line break, only the newest are kept. */
export const MAX_BUFFER_CHARS = 8192;
export const KEPT_BUFFER_CHARS = 2048;
/** An attitude heading stays preferred over a corrected compass this long after its last sentence. */
export const ATTITUDE_HEADING_WINDOW_MS = 1500;
export interface PushResult {
  lines: string[];
  updated: boolean;
}

export interface TelemetryDecoderOptions {
  /** Wall clock in milliseconds; the attitude heading window is measured with it. */
  now?: () => number;
}

type SentenceKind = "PFEC" | "GGA" | "RMC" | "VTG" | "HDT" | "HDG" | "HDM" | "XDR" | "ROT" | "MDA" | "GSV" | "GSA";
const SENTENCE_SUFFIXES: ReadonlySet<string> = new Set(["GGA", "RMC", "VTG", "HDT", "HDG", "HDM", "XDR", "ROT", "MDA", "GSV", "GSA"]);

/** Which reader an address selects: "PFEC" exactly, else the last three letters of a five-or-more-letter address. */
function sentenceKind(address: string): SentenceKind | null {
  if (address === "PFEC") return "PFEC";
  if (address.length < 5) return null;
  const suffix = address.slice(-3);
  return SENTENCE_SUFFIXES.has(suffix) ? (suffix as SentenceKind) : null;
}

export class TelemetryDecoder {
  private current: Telemetry = cloneTelemetry(defaultTelemetry);
  private pending = "";
  private lastAttitudeHeadingMs = 0;
  private readonly groups = new SatelliteGroups();
  private readonly now: () => number;

  constructor(options: TelemetryDecoderOptions = {}) {
    this.now = options.now ?? Date.now;
  }

  get telemetry(): Telemetry {
    return this.current;
  }

  /** Text received but not yet ended by a line break. */
  get buffer(): string {
    return this.pending;
  }

  reset(): void {
    this.current = cloneTelemetry(defaultTelemetry);
    this.pending = "";
    this.groups.clear();
    this.lastAttitudeHeadingMs = 0;
  }

  pushText(text: string): PushResult {
    const buf = this.pending + text;
    const lines: string[] = [];
    let updated = false;
    let start = 0;
    const n = buf.length;
    // The kept text never holds a line break, so the search starts at the new text.
    let cr = buf.indexOf("\r", this.pending.length);
    let lf = buf.indexOf("\n", this.pending.length);
    while (cr >= 0 || lf >= 0) {
      const at = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
      const line = buf.slice(start, at).trim();
      // CR LF and LF CR are one break; any other break is one character.
      const pair = at + 1 < n && (at === cr ? lf === at + 1 : cr === at + 1);
      start = pair ? at + 2 : at + 1;
      if (cr >= 0 && cr < start) cr = buf.indexOf("\r", start);
      if (lf >= 0 && lf < start) lf = buf.indexOf("\n", start);
      if (line.length > 0) {
        lines.push(line);
        if (this.decodeLine(line)) updated = true;
      }
    }
    let rest = start > 0 ? buf.slice(start) : buf;
    if (rest.length > MAX_BUFFER_CHARS) rest = rest.slice(rest.length - KEPT_BUFFER_CHARS);
    this.pending = rest;
    return { lines, updated };
  }

  handleLine(line: string): boolean {
    return this.decodeLine(line.trim());
  }

  private decodeLine(line: string): boolean {
    if (line.startsWith("SL ")) return this.parseSteloLine(line);
    if (line.charCodeAt(0) !== 36 /* $ */) return false;
    const star = line.indexOf("*");
    if (star < 0) return false;
    const comma = line.indexOf(",");
    const address = line.slice(1, comma >= 0 && comma < star ? comma : star);
    // A sentence this decoder does not read is ignored whatever its checksum,
    // so it is not worth summing.
    const kind = sentenceKind(address);
    if (kind === null) return false;
    const expected = readChecksumDigits(line, star);
    if (expected === null || nmeaChecksumOf(line, 1, star) !== expected) return false;
    const fields = line.slice(1, star).split(",");
    switch (kind) {
      case "PFEC": return this.parsePfec(fields);
      case "GGA": return this.parseGga(fields);
      case "RMC": return this.parseRmc(fields);
      case "VTG": return this.parseVtg(fields);
      case "HDT": return this.parseHdt(fields);
      case "HDG": return this.parseHdg(fields);
      case "HDM": return this.parseHdm(fields);
      case "XDR": return this.parseXdr(fields);
      case "ROT": return this.parseRot(fields);
      case "MDA": return this.parseMda(fields);
      case "GSV": return this.parseGsv(address, fields);
      case "GSA": return this.parseGsa(address, fields);
    }
  }

  // ---- change detection ------------------------------------------------

  /** Replaces the given groups or fields; false (and nothing replaced) when they are all equal. */
  commit(partial: Partial<Telemetry>): boolean {
    const cur = this.current as unknown as Record<string, unknown>;
    let changed = false;
    for (const [key, value] of Object.entries(partial)) {
      if (!deepEqual(cur[key], value)) {
        changed = true;
        break;
      }
    }
    if (!changed) return false;
    this.current = { ...this.current, ...partial };
    return true;
  }

  setAttitude(partial: Partial<AttitudeTelemetry>): boolean {
    return this.commit({ attitude: { ...this.current.attitude, ...partial } });
  }

  setSystem(partial: Partial<SystemTelemetry>): boolean {
    return this.commit({ system: { ...this.current.system, ...partial } });
  }

  private setGnss(partial: Partial<GnssTelemetry>, extra: Partial<Telemetry> = {}): boolean {
    return this.commit({ gnss: { ...this.current.gnss, ...partial }, ...extra });
  }

  // ---- position, speed, time -----------------------------------------------

  parseGga(f: string[]): boolean {
    if (f.length < 8) return false;
    const g: Partial<GnssTelemetry> = {};
    const fix = fixQualityLabel(parseIntField(f[6]));
    if (fix !== null) g.fix = fix;
    const lat = parseNmeaCoordinate(f[2], f[3]);
    if (lat !== null) g.lat = lat;
    const lon = parseNmeaCoordinate(f[4], f[5]);
    if (lon !== null) g.lon = lon;
    const hdop = parseFloatField(f[8]);
    if (hdop !== null) g.precision = hdop;
    const alt = parseFloatField(f[9]);
    if (alt !== null) g.altitude = alt;
    const used = parseIntField(f[7]);
    if (used !== null) g.satellitesUsed = used;
    const extra: Partial<Telemetry> = {};
    if (this.current.gpsTimeUtc === null) {
      const t = formatUtcTime(f[1]);
      if (t !== null) extra.gpsTimeUtc = t;
    }
    return this.setGnss(g, extra);
  }

  parseRmc(f: string[]): boolean {
    if (f.length < 9) return false;
    const g: Partial<GnssTelemetry> = {};
    if (f[2] === "V" && this.current.gnss.fix === "Aucun") g.fix = "Invalide";
    const lat = parseNmeaCoordinate(f[3], f[4]);
    if (lat !== null) g.lat = lat;
    const lon = parseNmeaCoordinate(f[5], f[6]);
    if (lon !== null) g.lon = lon;
    const sog = parseFloatField(f[7]);
    if (sog !== null) g.sog = sog;
    const cog = parseFloatField(f[8]);
    if (cog !== null) g.cog = cog;
    const extra: Partial<Telemetry> = {};
    const t = formatUtcTime(f[1]);
    if (t !== null) {
      const date = formatRmcDate(f[9]);
      extra.gpsTimeUtc = date !== null ? `${date} ${t} UTC` : t;
    }
    return this.setGnss(g, extra);
  }

  parseVtg(f: string[]): boolean {
    if (f.length < 6) return false;
    const cog = parseFloatField(f[1]);
    const sog = parseFloatField(f[5]);
    if (cog === null && sog === null) return false;
    const g: Partial<GnssTelemetry> = {};
    if (cog !== null) g.cog = cog;
    if (sog !== null) g.sog = sog;
    return this.setGnss(g);
  }

  // ---- heading and attitude --------------------------------------------

  hasTrueHeadingSource(): boolean {
    return isTrueHeadingSource(this.current.attitude.headingSource);
  }

  hasRecentAttitudeHeading(): boolean {
    return (
      this.current.attitude.headingSource === "Attitude" &&
      this.lastAttitudeHeadingMs !== 0 &&
      this.now() - this.lastAttitudeHeadingMs <= ATTITUDE_HEADING_WINDOW_MS
    );
  }

  parseHdt(f: string[]): boolean {
    const h = parseFloatField(f[1]);
    if (h === null) return false;
    return this.setAttitude({ heading: normalizeDegrees(h), headingSource: "GNSS" });
  }

  parseHdg(f: string[]): boolean {
    const h = parseFloatField(f[1]);
    if (h === null || this.current.attitude.headingSource === "GNSS") return false;
    const trueHeading = trueHeadingFromHdg(f);
    if (trueHeading !== null) {
      if (this.hasRecentAttitudeHeading()) return false;
      return this.setAttitude({ heading: trueHeading, headingSource: "Compas vrai" });
    }
    if (this.hasTrueHeadingSource()) return false;
    return this.setAttitude({ heading: normalizeDegrees(h), headingSource: "Compas magnétique" });
  }

  parseHdm(f: string[]): boolean {
    const h = parseFloatField(f[1]);
    if (h === null || this.hasTrueHeadingSource()) return false;
    return this.setAttitude({ heading: normalizeDegrees(h), headingSource: "Compas magnétique" });
  }

  parsePfec(f: string[]): boolean {
    if (f[1] === "GPatt") {
      const a: Partial<AttitudeTelemetry> = {};
      const heading = parseFloatField(f[2]);
      const pitch = parseFloatField(f[3]);
      const roll = parseFloatField(f[4]);
      if (pitch !== null) a.pitch = pitch;
      if (roll !== null) a.roll = roll;
      if (heading !== null && this.current.attitude.headingSource !== "GNSS") {
        this.lastAttitudeHeadingMs = this.now();
        a.heading = normalizeDegrees(heading);
        a.headingSource = "Attitude";
      }
      return this.setAttitude(a);
    }
    if (f[1] === "GPhve") {
      const heave = parseFloatField(f[2]);
      return heave !== null && this.setAttitude({ heave });
    }
    return false;
  }

  parseXdr(f: string[]): boolean {
    const a: Partial<AttitudeTelemetry> = {};
    let any = false;
    for (let i = 1; i + 3 < f.length; i += 4) {
      const field = XDR_NAMES.get(f[i + 3]);
      if (field === undefined) continue;
      const value = parseFloatField(f[i + 1]);
      if (value === null) continue;
      a[field] = value;
      any = true;
    }
    return any && this.setAttitude(a);
  }

  parseRot(f: string[]): boolean {
    const rate = parseFloatField(f[1]);
    if (rate === null) return false;
    if (f[2] !== undefined && f[2] !== "" && f[2] !== "A") return false;
    return this.setAttitude({ rateOfTurn: rate });
  }

  parseMda(f: string[]): boolean {
    const bar = parseFloatField(f[3]);
    const hpa = bar === null ? null : 1000 * bar;
    const baro = hpa !== null && Number.isFinite(hpa) ? hpa : null;
    const airTemp = parseFloatField(f[5]);
    if (baro === null && airTemp === null) return false;
    const a: Partial<AttitudeTelemetry> = {};
    if (baro !== null) a.baro = baro;
    if (airTemp !== null) a.airTemp = airTemp;
    return this.setAttitude(a);
  }

  // ---- satellites --------------------------------------------------------

  parseGsv(address: string, f: string[]): boolean {
    const changed = this.groups.addGsv(address, f);
    return changed !== null && this.refreshSatellites(changed);
  }

  parseGsa(address: string, f: string[]): boolean {
    const changed = this.groups.addGsa(address, f);
    return changed !== null && this.refreshSatellites(changed);
  }

  /** Rebuilds the satellite lists (only `changed` when given) and commits them. */
  refreshSatellites(changed?: ConstellationName): boolean {
    const lists = this.groups.rebuild(changed);
    return lists !== null && this.setGnss(lists);
  }

  // ---- the antenna's status lines -----------------------------------------

  parseSteloLine(line: string): boolean {
    const tokens = line.trim().split(/\s+/);
    if (tokens.length < 2 || tokens[0] !== "SL") return false;
    const kind = tokens[1];
    const kv = parseKeyValues(tokens.slice(2));
    switch (kind) {
      case "INFO": {
        const fw = kv.get("fw");
        return fw !== undefined && fw !== "" && this.setSystem({ firmwareVersion: fw });
      }
      case "STORAGE_STATUS": {
        const used = parseIntField(kv.get("log_used"));
        const free = parseIntField(kv.get("log_free"));
        const s: Partial<SystemTelemetry> = {};
        if (used !== null) s.flashUsed = used;
        if (free !== null) s.flashFree = free;
        return (used !== null || free !== null) && this.setSystem(s);
      }
      case "N2K_STATUS":
        return this.applyN2kStatus(kv);
      default:
        return false;
    }
  }

  private applyN2kStatus(kv: Map<string, string>): boolean {
    const n2k = this.current.n2k;
    let depth = n2k.depth;
    if (kv.has("depth_valid") || kv.has("depth_cm")) {
      const cm = parseIntField(kv.get("depth_cm"));
      if (parseBoolWord(kv.get("depth_valid")) === false) depth = null;
      else if (cm !== null) depth = cm / 100;
    }
    let rpm = n2k.engineRpm;
    if (kv.has("engine_rpm_valid") || kv.has("engine_rpm_x4")) {
      const x4 = parseIntField(kv.get("engine_rpm_x4"));
      if (parseBoolWord(kv.get("engine_rpm_valid")) === false) rpm = null;
      else if (x4 !== null) rpm = Math.round(x4 / 4) + 0; // halves upward; "+ 0" drops -0
    }
    if (depth === n2k.depth && rpm === n2k.engineRpm) return false;
    this.current = { ...this.current, n2k: { ...n2k, depth, engineRpm: rpm } };
    return true;
  }
}

const XDR_NAMES: ReadonlyMap<string, "roll" | "pitch" | "heave" | "waveHeight" | "wavePeriod"> = new Map([
  ["ROLL", "roll"],
  ["PTCH", "pitch"],
  ["HEAVE", "heave"],
  ["WHGT", "waveHeight"],
  ["WPER", "wavePeriod"],
]);

/** HDG heading corrected by its variation; null when the variation is missing or has no E/W. */
export function trueHeadingFromHdg(f: readonly string[]): number | null {
  const h = parseFloatField(f[1]);
  const variation = parseFloatField(f[4]);
  if (h === null || variation === null) return null;
  const dir = (f[5] ?? "").toUpperCase();
  let t: number;
  if (dir === "E") t = h + variation;
  else if (dir === "W") t = h - variation;
  else return null;
  return Number.isFinite(t) ? normalizeDegrees(t) : null;
}
