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
import { SatelliteGroups, type SatelliteLists } from "./satelliteGroups";
import { SentenceFields } from "./sentenceFields";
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

/**
 * Which reader the address line[1, end) selects: "PFEC" exactly, else the
 * last three letters of a five-or-more-letter address. Read from the
 * character codes: this runs for every line, most of them not read further.
 */
function sentenceKind(line: string, end: number): SentenceKind | null {
  if (end === 5) return line.startsWith("PFEC", 1) ? "PFEC" : null;
  if (end < 6) return null;
  const a = line.charCodeAt(end - 3);
  const b = line.charCodeAt(end - 2);
  const c = line.charCodeAt(end - 1);
  switch (a) {
    case 71: // G
      if (b === 83) return c === 86 ? "GSV" : c === 65 ? "GSA" : null; // GSV, GSA
      return b === 71 && c === 65 ? "GGA" : null;
    case 82: // R
      if (b === 77) return c === 67 ? "RMC" : null;
      return b === 79 && c === 84 ? "ROT" : null;
    case 86: // V
      return b === 84 && c === 71 ? "VTG" : null;
    case 72: // H
      if (b !== 68) return null;
      return c === 84 ? "HDT" : c === 71 ? "HDG" : c === 77 ? "HDM" : null;
    case 88: // X
      return b === 68 && c === 82 ? "XDR" : null;
    case 77: // M
      return b === 68 && c === 65 ? "MDA" : null;
    default:
      return null;
  }
}

/**
 * Whether trim() would leave text[from, to) as it is: printable ASCII at both
 * ends (or nothing). Read on the whole text, which is already flat, rather
 * than on the line cut from it.
 */
function trimmed(text: string, from: number, to: number): boolean {
  if (from === to) return true;
  const first = text.charCodeAt(from);
  const last = text.charCodeAt(to - 1);
  return first > 32 && first < 127 && last > 32 && last < 127;
}

export class TelemetryDecoder {
  private current: Telemetry = cloneTelemetry(defaultTelemetry);
  private pending = "";
  private lastAttitudeHeadingMs = 0;
  private readonly groups = new SatelliteGroups();
  private readonly now: () => number;
  /** The fields of the sentence being read, reused from one sentence to the next. */
  private readonly fields = new SentenceFields();
  /**
   * Set inside pushText once the text has changed the record: from then on
   * its return value is settled, so the satellite lists that change are only
   * noted in `dirty` and rebuilt once, when the text is done, instead of
   * after every GSV group or GSA that changed them.
   */
  private batching = false;
  private readonly dirty: ConstellationName[] = [];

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
    this.dirty.length = 0;
    this.batching = false;
    this.lastAttitudeHeadingMs = 0;
  }

  pushText(text: string): PushResult {
    const buf = this.pending + text;
    const lines: string[] = [];
    let updated = false;
    this.batching = false;
    let start = 0;
    const n = buf.length;
    // The kept text never holds a line break, so the search starts at the new text.
    let cr = buf.indexOf("\r", this.pending.length);
    let lf = buf.indexOf("\n", this.pending.length);
    while (cr >= 0 || lf >= 0) {
      const at = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
      let line = buf.slice(start, at);
      if (!trimmed(buf, start, at)) line = line.trim();
      // CR LF and LF CR are one break; any other break is one character.
      const pair = at + 1 < n && (at === cr ? lf === at + 1 : cr === at + 1);
      start = pair ? at + 2 : at + 1;
      if (cr >= 0 && cr < start) cr = buf.indexOf("\r", start);
      if (lf >= 0 && lf < start) lf = buf.indexOf("\n", start);
      if (line.length > 0) {
        lines.push(line);
        if (this.decodeLine(line)) updated = this.batching = true;
      }
    }
    this.batching = false;
    if (this.dirty.length > 0) this.flushSatellites();
    let rest = start > 0 ? buf.slice(start) : buf;
    if (rest.length > MAX_BUFFER_CHARS) rest = rest.slice(rest.length - KEPT_BUFFER_CHARS);
    this.pending = rest;
    return { lines, updated };
  }

  handleLine(line: string): boolean {
    this.batching = false;
    return this.decodeLine(line.trim());
  }

  private decodeLine(line: string): boolean {
    const first = line.charCodeAt(0);
    if (first !== 36 /* $ */) return first === 83 /* S */ && line.startsWith("SL ") && this.parseSteloLine(line);
    const star = line.indexOf("*");
    if (star < 0) return false;
    const comma = line.indexOf(",");
    // A sentence this decoder does not read is ignored whatever its checksum,
    // so it is not worth summing.
    const kind = sentenceKind(line, comma >= 0 && comma < star ? comma : star);
    if (kind === null) return false;
    const expected = readChecksumDigits(line, star);
    if (expected === null) return false;
    // Satellite sentences, most of the stream, are read in place (summed in
    // the same pass); the rest are few enough to split.
    if (kind === "GSV" || kind === "GSA") {
      const f = this.fields.read(line, 1, star);
      if (f.checksum !== expected) return false;
      return kind === "GSV" ? this.readGsv(f) : this.readGsa(f);
    }
    if (nmeaChecksumOf(line, 1, star) !== expected) return false;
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

  // The setters below compare only the fields they are given, all plain
  // values: the same answer as commit() on the merged group, without walking
  // the whole record (its satellite lists included) for every sentence.

  setAttitude(partial: Partial<AttitudeTelemetry>): boolean {
    const attitude = this.current.attitude;
    if (!differsFrom(attitude, partial)) return false;
    this.current = { ...this.current, attitude: { ...attitude, ...partial } };
    return true;
  }

  setSystem(partial: Partial<SystemTelemetry>): boolean {
    const system = this.current.system;
    if (!differsFrom(system, partial)) return false;
    this.current = { ...this.current, system: { ...system, ...partial } };
    return true;
  }

  /** Plain GNSS fields (not the satellite lists), and the time when given. */
  private setGnss(partial: Partial<GnssTelemetry>, time?: string): boolean {
    const cur = this.current;
    if ((time === undefined || time === cur.gpsTimeUtc) && !differsFrom(cur.gnss, partial)) return false;
    this.current = { ...cur, gnss: { ...cur.gnss, ...partial }, gpsTimeUtc: time ?? cur.gpsTimeUtc };
    return true;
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
    const time = this.current.gpsTimeUtc === null ? formatUtcTime(f[1]) : null;
    return this.setGnss(g, time ?? undefined);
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
    const t = formatUtcTime(f[1]);
    let time: string | undefined;
    if (t !== null) {
      const date = formatRmcDate(f[9]);
      time = date !== null ? `${date} ${t} UTC` : t;
    }
    return this.setGnss(g, time);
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

  /** A GSV sentence split at its commas, `address` its first field. */
  parseGsv(address: string, f: string[]): boolean {
    return this.readGsv(SentenceFields.of([address, ...f.slice(1)]));
  }

  /** A GSA sentence split at its commas, `address` its first field. */
  parseGsa(address: string, f: string[]): boolean {
    return this.readGsa(SentenceFields.of([address, ...f.slice(1)]));
  }

  private readGsv(f: SentenceFields): boolean {
    return this.satellitesChanged(this.groups.addGsv(f));
  }

  private readGsa(f: SentenceFields): boolean {
    return this.satellitesChanged(this.groups.addGsa(f));
  }

  private satellitesChanged(changed: ConstellationName | null): boolean {
    if (changed === null) return false;
    if (!this.batching) return this.refreshSatellites(changed);
    if (!this.dirty.includes(changed)) this.dirty.push(changed);
    return true;
  }

  private flushSatellites(): void {
    const lists = this.groups.rebuild(this.dirty);
    this.dirty.length = 0;
    if (lists !== null) this.publishSatellites(lists);
  }

  /** Rebuilds the satellite lists (only `changed` when given) and commits them. */
  refreshSatellites(changed?: ConstellationName): boolean {
    const lists = this.groups.rebuild(changed === undefined ? undefined : [changed]);
    return lists !== null && this.publishSatellites(lists);
  }

  /** The groups rebuild lists only when they differ from the published ones, so there is nothing to compare. */
  private publishSatellites(lists: SatelliteLists): boolean {
    const cur = this.current;
    const g = cur.gnss;
    // Written out rather than spread: this runs several times a second and
    // the spread is the slow path of some engines. Same keys, same order.
    const gnss: GnssTelemetry = {
      fix: g.fix,
      precision: g.precision,
      cog: g.cog,
      sog: g.sog,
      lat: g.lat,
      lon: g.lon,
      altitude: g.altitude,
      satellitesUsed: g.satellitesUsed,
      satellites: lists.satellites,
      constellations: lists.constellations,
    };
    this.current = { gnss, attitude: cur.attitude, n2k: cur.n2k, system: cur.system, gpsTimeUtc: cur.gpsTimeUtc };
    return true;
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

/** Whether any field of `partial` holds another value than in `group` (all plain values). */
function differsFrom<T extends object>(group: T, partial: Partial<T>): boolean {
  for (const key in partial) if (partial[key] !== group[key]) return true;
  return false;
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
