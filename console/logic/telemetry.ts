// TelemetryDecoder: turns the text received from the antenna into lines,
// checks each NMEA sentence, and keeps one Telemetry record up to date. No
// timers and no I/O: the store feeds it chunks and publishes the record when a
// chunk changed it. The lines are cut by a LineAssembler; the sentences read
// and their readers are in nmeaSentences; the antenna's own status lines
// ("SL ...") are read here.

import { LineAssembler } from "./lineAssembler";
import { parseBoolWord, parseIntField, parseKeyValues, readChecksumDigits, type ConstellationName } from "./nmeaFields";
import { GSV, sentenceKindOf, type SentenceTarget } from "./nmeaSentences";
import { SatelliteGroups, readGsvSentence, type GsvSentence, type SatelliteLists } from "./satelliteGroups";
import { SentenceFields } from "./sentenceFields";
import {
  cloneTelemetry,
  deepEqual,
  defaultTelemetry,
  isTrueHeadingSource,
  type AttitudeTelemetry,
  type GnssTelemetry,
  type ReceiverEpoch,
  type SystemTelemetry,
  type Telemetry,
  type TelemetryObserver,
} from "./telemetryModel";

export * from "./telemetryModel";
export * from "./nmeaFields";
export type { ViewSatellite } from "./satelliteGroups";
export { KEPT_BUFFER_CHARS, MAX_BUFFER_CHARS } from "./lineAssembler";
export { trueHeadingFromHdg } from "./nmeaSentences";

/** An attitude heading stays preferred over a corrected compass this long after its last sentence. */
export const ATTITUDE_HEADING_WINDOW_MS = 1500;
/** Satellite sentences remembered (a power of two): a receiver sends a few dozen distinct ones an epoch. */
const GSV_SEEN_SLOTS = 128;
export interface PushResult {
  lines: string[];
  updated: boolean;
}

export interface TelemetryDecoderOptions {
  /** Wall clock in milliseconds; the attitude heading window is measured with it. */
  now?: () => number;
  /** Told of each GGA epoch and each attitude sentence as it is read. */
  observer?: TelemetryObserver;
}

export class TelemetryDecoder implements SentenceTarget {
  private current: Telemetry = cloneTelemetry(defaultTelemetry);
  private readonly lines = new LineAssembler();
  private lastAttitudeHeadingMs = 0;
  private readonly groups = new SatelliteGroups();
  private readonly now: () => number;
  private readonly observer: TelemetryObserver | null;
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
  /** Satellite sentences already read, by a hash of their text (a later one in the same slot replaces it). */
  private gsvSeen: ({ text: string; sentence: GsvSentence } | undefined)[] = new Array(GSV_SEEN_SLOTS);

  constructor(options: TelemetryDecoderOptions = {}) {
    this.now = options.now ?? Date.now;
    this.observer = options.observer ?? null;
  }

  get telemetry(): Telemetry {
    return this.current;
  }

  /** Text received but not yet ended by a line break. */
  get buffer(): string {
    return this.lines.buffer;
  }

  reset(): void {
    this.current = cloneTelemetry(defaultTelemetry);
    this.lines.clear();
    this.groups.clear();
    this.gsvSeen = new Array(GSV_SEEN_SLOTS);
    this.dirty.length = 0;
    this.batching = false;
    this.lastAttitudeHeadingMs = 0;
  }

  /** Drops the text not yet ended by a line break (the source jumped: it will never be ended). */
  dropPartialLine(): void {
    this.lines.clear();
  }

  pushText(text: string): PushResult {
    this.batching = false;
    const assembler = this.lines;
    const lines = assembler.push(text);
    const flat = assembler.text;
    const starts = assembler.starts;
    const ends = assembler.ends;
    let updated = false;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      const source = i === 0 && assembler.firstJoined ? line : flat;
      if (this.decodeAt(source, starts[i], ends[i], line)) updated = this.batching = true;
    }
    this.batching = false;
    if (this.dirty.length > 0) this.flushSatellites();
    return { lines, updated };
  }

  handleLine(line: string): boolean {
    this.batching = false;
    return this.decodeLine(line.trim());
  }

  private decodeLine(line: string): boolean {
    return this.decodeAt(line, 0, line.length, line);
  }

  /**
   * Decodes text[from, to), a trimmed line (`line` itself, or the stretch of
   * the chunk it was cut from: the sentences are read there, which spares
   * the engine a new kind of string to read from, and `line` is only needed
   * for a status line).
   */
  private decodeAt(text: string, from: number, to: number, line: string): boolean {
    const first = text.charCodeAt(from);
    if (first !== 36 /* $ */) return first === 83 /* S */ && line.startsWith("SL ") && this.parseSteloLine(line);
    // The address first, summed on the way: a sentence this decoder does not
    // read is ignored whatever its checksum, so the rest is not worth reading.
    const body = from + 1;
    let end = body;
    let sum = 0;
    for (; end < to; end++) {
      const c = text.charCodeAt(end);
      if (c === 44 /* , */ || c === 42 /* * */) break;
      sum ^= c;
    }
    if (end === to) return false;
    const kind = sentenceKindOf(text, body, end);
    if (kind === null) return false;
    if (kind === GSV) return this.decodeGsv(text, from, to, body, end, sum);
    const f = this.fields;
    const star = f.readBody(text, body, end, sum, to);
    if (star < 0) return false;
    const expected = readChecksumDigits(text, star, to);
    return expected !== null && f.checksum === expected && f.count >= kind.minFields && kind.read(f, this);
  }

  /**
   * A satellite sentence. Receivers send most of them again unchanged from
   * one epoch to the next (two thirds of a ZED-F9P's, with their SNRs that
   * move by steps of a dB), and a sentence reads the same whatever came
   * before it: one whose text is exactly that of a sentence already read is
   * applied again as it was read then, its checksum and fields not read a
   * second time.
   */
  private decodeGsv(text: string, from: number, to: number, body: number, addressEnd: number, addressSum: number): boolean {
    const slot = ((to - from) * 7 + text.charCodeAt(to - 1) * 31 + text.charCodeAt(to - 2)) & (GSV_SEEN_SLOTS - 1);
    const seen = this.gsvSeen[slot];
    if (seen !== undefined && seen.text.length === to - from && seen.text === text.slice(from, to)) {
      return this.satellitesChanged(this.groups.applyGsv(seen.sentence));
    }
    const f = this.fields;
    const star = f.readBody(text, body, addressEnd, addressSum, to);
    if (star < 0 || f.checksum !== readChecksumDigits(text, star, to)) return false;
    const sentence = readGsvSentence(f);
    if (sentence === null) return false;
    // Kept as a copy of the line alone: a part of the chunk would keep the whole chunk.
    this.gsvSeen[slot] = { text: `${text.slice(from, to)} `.slice(0, -1), sentence };
    return this.satellitesChanged(this.groups.applyGsv(sentence));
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
    this.observer?.attitude(partial);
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
  setGnss(partial: Partial<GnssTelemetry>, time?: string): boolean {
    const cur = this.current;
    if ((time === undefined || time === cur.gpsTimeUtc) && !differsFrom(cur.gnss, partial)) return false;
    this.current = { ...cur, gnss: { ...cur.gnss, ...partial }, gpsTimeUtc: time ?? cur.gpsTimeUtc };
    return true;
  }

  epoch(e: ReceiverEpoch): void {
    this.observer?.epoch(e);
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

  noteAttitudeHeading(): void {
    this.lastAttitudeHeadingMs = this.now();
  }

  // ---- satellites --------------------------------------------------------

  readGsv(f: SentenceFields): boolean {
    return this.satellitesChanged(this.groups.addGsv(f));
  }

  readGsa(f: SentenceFields): boolean {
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
