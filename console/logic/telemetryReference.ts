// A second telemetry decoder, for the tests only: the decoding rules written
// out as plainly as possible, with none of TelemetryDecoder's shortcuts (no
// reading in place, no fast number paths, no cached satellite lists, no
// partial comparisons). Every line is split, every number goes through one
// regular expression, every change is a whole new record compared deeply
// with the current one, and the satellite lists are rebuilt from scratch.
// The property test feeds both decoders the same chunks and compares them.
//
// Where the decoder bounds memory (pending satellites, signal ids) this one
// does not: the test keeps its streams well under those bounds.

import { defaultTelemetry, type ConstellationInfo, type SatelliteInfo, type Telemetry } from "./telemetryModel";

type Constellation = SatelliteInfo["constellation"];

interface ViewSatellite {
  prn: string;
  elev: number;
  azim: number;
  snr: number;
}

const FIX_LABELS = ["Aucun", "GNSS", "DGNSS", "PPS", "RTK fixé", "RTK flottant", "Estimé", "Manuel", "Simulation"];

const TALKERS: Record<string, Constellation> = {
  GP: "GPS",
  GL: "GLONASS",
  GA: "Galileo",
  GB: "BeiDou",
  BD: "BeiDou",
  GQ: "QZSS",
  GI: "NavIC",
};

const SYSTEM_IDS: Record<number, Constellation> = { 1: "GPS", 2: "GLONASS", 3: "Galileo", 4: "BeiDou", 5: "QZSS", 6: "NavIC" };

const XDR_FIELDS: Record<string, "roll" | "pitch" | "heave" | "waveHeight" | "wavePeriod"> = {
  ROLL: "roll",
  PTCH: "pitch",
  HEAVE: "heave",
  WHGT: "waveHeight",
  WPER: "wavePeriod",
};

function talker(address: string): Constellation | undefined {
  const id = address.slice(0, 2);
  return Object.hasOwn(TALKERS, id) ? TALKERS[id] : undefined;
}

const TRUE_HEADING_SOURCES = ["GNSS", "Attitude", "Compas vrai"];

/** The record holds no negative zero: -0 becomes 0, everything else is kept. */
function plain(n: number): number {
  return n + 0;
}

/** Sign, digits, fraction, exponent, from the first character on. */
const LEADING_DECIMAL = /^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?/;

export function refFloat(value: string | undefined): number | null {
  if (value === undefined || value === "") return null;
  const m = LEADING_DECIMAL.exec(value);
  if (m === null) return null;
  const n = Number(m[0]);
  return Number.isFinite(n) ? plain(n) : null;
}

export function refInt(value: string | undefined): number | null {
  if (value === undefined || value === "") return null;
  let text = value.trim();
  if (text.endsWith(",")) text = text.slice(0, -1);
  let n: number;
  if (text.startsWith("0x") || text.startsWith("0X")) {
    const m = /^[0-9a-fA-F]+/.exec(text.slice(2));
    if (m === null) return null;
    n = Number(BigInt("0x" + m[0]));
  } else {
    const m = /^[+-]?[0-9]+/.exec(text);
    if (m === null) return null;
    n = Number(m[0]);
  }
  return Number.isFinite(n) ? plain(n) : null;
}

function refBool(value: string | undefined): boolean | null {
  if (value === undefined) return null;
  const word = value.trim().toLowerCase();
  if (["1", "true", "yes", "on", "active", "running"].includes(word)) return true;
  if (["0", "false", "no", "off", "inactive", "stale"].includes(word)) return false;
  return null;
}

/** ((a mod 360) + 360) mod 360. The remainder is exact; 360 is added only to a negative one, so an angle in range is kept as it is. */
function refDegrees(a: number): number {
  const r = a % 360;
  return plain(r < 0 ? (r + 360) % 360 : r);
}

function refCoordinate(value: string | undefined, hemisphere: string | undefined): number | null {
  if (!value || !hemisphere) return null;
  const v = refFloat(value);
  if (v === null) return null;
  const d = Math.trunc(v / 100);
  const result = d + (v - 100 * d) / 60;
  return plain(hemisphere === "S" || hemisphere === "W" ? -result : result);
}

function refTime(t: string | undefined): string | null {
  if (t === undefined || t.length < 6) return null;
  return `${t.slice(0, 2)}:${t.slice(2, 4)}:${t.slice(4)}`;
}

/** ddmmyy: six digits, else no date. */
function refDate(d: string | undefined): string | null {
  if (d === undefined || !/^[0-9]{6}$/.test(d)) return null;
  const yy = Number(d.slice(4, 6));
  const year = yy < 70 ? 2000 + yy : 1900 + yy;
  return `${year}-${d.slice(2, 4)}-${d.slice(0, 2)}`;
}

function refChecksum(body: string): number {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return sum;
}

function deepEqual(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export class ReferenceDecoder {
  telemetry: Telemetry = structuredClone(defaultTelemetry) as Telemetry;
  buffer = "";
  private lastAttitudeHeadingMs = 0;
  /** Group key to its last complete list; a Map keeps the order in which keys were first set. */
  private viewSats = new Map<string, ViewSatellite[]>();
  private pendingViewSats = new Map<string, ViewSatellite[]>();
  private usedPrns = new Map<Constellation, Set<string>>();

  constructor(private readonly now: () => number) {}

  pushText(text: string): { lines: string[]; updated: boolean } {
    this.buffer += text;
    const lines: string[] = [];
    let updated = false;
    for (;;) {
      const cr = this.buffer.indexOf("\r");
      const lf = this.buffer.indexOf("\n");
      if (cr < 0 && lf < 0) break;
      const at = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
      const line = this.buffer.slice(0, at).trim();
      const pair = this.buffer.slice(at, at + 2);
      this.buffer = this.buffer.slice(pair === "\r\n" || pair === "\n\r" ? at + 2 : at + 1);
      if (line !== "") {
        lines.push(line);
        if (this.handleLine(line)) updated = true;
      }
    }
    if (this.buffer.length > 8192) this.buffer = this.buffer.slice(this.buffer.length - 2048);
    return { lines, updated };
  }

  handleLine(line: string): boolean {
    if (line.startsWith("SL ")) return this.statusLine(line);
    if (!line.startsWith("$")) return false;
    const star = line.indexOf("*");
    if (star < 0 || line.length < star + 3) return false;
    const digits = /^[0-9a-fA-F]+/.exec(line.slice(star + 1, star + 3));
    if (digits === null || parseInt(digits[0], 16) !== refChecksum(line.slice(1, star))) return false;
    const f = line.slice(1, star).split(",");
    const address = f[0];
    const last3 = address.length >= 5 ? address.slice(-3) : "";
    if (last3 === "GGA") return this.gga(f);
    if (last3 === "RMC") return this.rmc(f);
    if (last3 === "VTG") return this.vtg(f);
    if (last3 === "HDT") return this.hdt(f);
    if (last3 === "HDG") return this.hdg(f);
    if (last3 === "HDM") return this.hdm(f);
    if (address === "PFEC") return this.pfec(f);
    if (last3 === "XDR") return this.xdr(f);
    if (last3 === "ROT") return this.rot(f);
    if (last3 === "MDA") return this.mda(f);
    if (last3 === "GSV") return this.gsv(f);
    if (last3 === "GSA") return this.gsa(f);
    return false;
  }

  private commit(next: Telemetry): boolean {
    if (deepEqual(next, this.telemetry)) return false;
    this.telemetry = next;
    return true;
  }

  private withGnss(values: Partial<Telemetry["gnss"]>, time?: string | null): boolean {
    const t = structuredClone(this.telemetry);
    for (const [k, v] of Object.entries(values)) if (v !== null && v !== undefined) (t.gnss as unknown as Record<string, unknown>)[k] = v;
    if (time !== null && time !== undefined) t.gpsTimeUtc = time;
    return this.commit(t);
  }

  private withAttitude(values: Partial<Telemetry["attitude"]>): boolean {
    const t = structuredClone(this.telemetry);
    for (const [k, v] of Object.entries(values))
      if (v !== null && v !== undefined) (t.attitude as unknown as Record<string, unknown>)[k] = v;
    return this.commit(t);
  }

  private gga(f: string[]): boolean {
    if (f.length < 8) return false;
    const quality = refInt(f[6]);
    const fix = quality !== null && quality >= 0 && quality < FIX_LABELS.length ? FIX_LABELS[quality] : null;
    return this.withGnss(
      {
        fix: fix ?? undefined,
        lat: refCoordinate(f[2], f[3]),
        lon: refCoordinate(f[4], f[5]),
        precision: refFloat(f[8]),
        altitude: refFloat(f[9]),
        satellitesUsed: refInt(f[7]),
      },
      this.telemetry.gpsTimeUtc === null ? refTime(f[1]) : null,
    );
  }

  private rmc(f: string[]): boolean {
    if (f.length < 9) return false;
    const time = refTime(f[1]);
    const date = refDate(f[9]);
    return this.withGnss(
      {
        fix: f[2] === "V" && this.telemetry.gnss.fix === "Aucun" ? "Invalide" : undefined,
        lat: refCoordinate(f[3], f[4]),
        lon: refCoordinate(f[5], f[6]),
        sog: refFloat(f[7]),
        cog: refFloat(f[8]),
      },
      time === null ? null : date === null ? time : `${date} ${time} UTC`,
    );
  }

  private vtg(f: string[]): boolean {
    if (f.length < 6) return false;
    const cog = refFloat(f[1]);
    const sog = refFloat(f[5]);
    if (cog === null && sog === null) return false;
    return this.withGnss({ cog, sog });
  }

  private source(): string {
    return this.telemetry.attitude.headingSource;
  }

  private recentAttitudeHeading(): boolean {
    return this.source() === "Attitude" && this.lastAttitudeHeadingMs !== 0 && this.now() - this.lastAttitudeHeadingMs <= 1500;
  }

  private hdt(f: string[]): boolean {
    const h = refFloat(f[1]);
    if (h === null) return false;
    return this.withAttitude({ heading: refDegrees(h), headingSource: "GNSS" });
  }

  private hdg(f: string[]): boolean {
    const h = refFloat(f[1]);
    if (h === null || this.source() === "GNSS") return false;
    const variation = refFloat(f[4]);
    const dir = (f[5] ?? "").toUpperCase();
    let trueHeading: number | null = null;
    if (variation !== null && dir === "E") trueHeading = h + variation;
    if (variation !== null && dir === "W") trueHeading = h - variation;
    // Two huge values can add up to no number at all: no true heading then.
    if (trueHeading !== null && !Number.isFinite(trueHeading)) trueHeading = null;
    if (trueHeading !== null) {
      if (this.recentAttitudeHeading()) return false;
      return this.withAttitude({ heading: refDegrees(trueHeading), headingSource: "Compas vrai" });
    }
    if (TRUE_HEADING_SOURCES.includes(this.source())) return false;
    return this.withAttitude({ heading: refDegrees(h), headingSource: "Compas magnétique" });
  }

  private hdm(f: string[]): boolean {
    const h = refFloat(f[1]);
    if (h === null || TRUE_HEADING_SOURCES.includes(this.source())) return false;
    return this.withAttitude({ heading: refDegrees(h), headingSource: "Compas magnétique" });
  }

  private pfec(f: string[]): boolean {
    if (f[1] === "GPatt") {
      const heading = refFloat(f[2]);
      const values: Partial<Telemetry["attitude"]> = { pitch: refFloat(f[3]), roll: refFloat(f[4]) };
      if (heading !== null && this.source() !== "GNSS") {
        this.lastAttitudeHeadingMs = this.now();
        values.heading = refDegrees(heading);
        values.headingSource = "Attitude";
      }
      return this.withAttitude(values);
    }
    if (f[1] === "GPhve") {
      const heave = refFloat(f[2]);
      return heave !== null && this.withAttitude({ heave });
    }
    return false;
  }

  private xdr(f: string[]): boolean {
    const values: Partial<Telemetry["attitude"]> = {};
    let any = false;
    for (let i = 1; i + 3 < f.length; i += 4) {
      const name = f[i + 3];
      const value = refFloat(f[i + 1]);
      if (!Object.hasOwn(XDR_FIELDS, name) || value === null) continue;
      values[XDR_FIELDS[name]] = value;
      any = true;
    }
    return any && this.withAttitude(values);
  }

  private rot(f: string[]): boolean {
    const rate = refFloat(f[1]);
    if (rate === null || !(f[2] === undefined || f[2] === "" || f[2] === "A")) return false;
    return this.withAttitude({ rateOfTurn: rate });
  }

  private mda(f: string[]): boolean {
    const bar = refFloat(f[3]);
    // A pressure too large to write in hectopascals is no reading.
    const baro = bar !== null && Number.isFinite(1000 * bar) ? plain(1000 * bar) : null;
    const airTemp = refFloat(f[5]);
    if (baro === null && airTemp === null) return false;
    return this.withAttitude({ baro, airTemp });
  }

  private gsv(f: string[]): boolean {
    const n = f.length;
    if (n < 4) return false;
    const total = refInt(f[1]);
    const number = refInt(f[2]);
    const constellation = talker(f[0]);
    if (total === null || number === null || constellation === undefined) return false;
    const hasSignal = n >= 5 && (n - 4) % 4 !== 0 && refInt(f[n - 1]) !== null;
    const end = hasSignal ? n - 1 : n;
    const key = `${constellation}:${hasSignal ? f[n - 1] : ""}`;
    if (number === 1 || !this.pendingViewSats.has(key)) this.pendingViewSats.set(key, []);
    const pending = this.pendingViewSats.get(key)!;
    for (let i = 4; i + 3 < end; i += 4) {
      if (f[i] === "") continue;
      pending.push({ prn: f[i], elev: refFloat(f[i + 1]) ?? 0, azim: refFloat(f[i + 2]) ?? 0, snr: refFloat(f[i + 3]) ?? 0 });
    }
    if (number !== total) return false;
    this.viewSats.set(key, pending);
    this.pendingViewSats.delete(key);
    return this.rebuild();
  }

  private gsa(f: string[]): boolean {
    const n = f.length;
    if (n < 15) return false;
    const used = new Set(f.slice(3, 15).filter((p) => p !== ""));
    if (used.size === 0) return false;
    let constellation: Constellation | undefined;
    if (n >= 19) {
      const id = refInt(f[n - 1]);
      if (id !== null && Object.hasOwn(SYSTEM_IDS, id)) constellation = SYSTEM_IDS[id];
    }
    constellation ??= talker(f[0]) ?? "GPS";
    this.usedPrns.set(constellation, used);
    return this.rebuild();
  }

  private rebuild(): boolean {
    const merged = new Map<Constellation, ViewSatellite[]>();
    for (const [key, list] of this.viewSats) {
      const name = key.slice(0, key.indexOf(":")) as Constellation;
      if (!merged.has(name)) merged.set(name, []);
      const sats = merged.get(name)!;
      for (const sat of list) {
        const at = sats.findIndex((s) => s.prn === sat.prn);
        if (at < 0) sats.push(sat);
        else if (sat.snr > sats[at].snr) sats[at] = sat;
      }
    }
    const satellites: SatelliteInfo[] = [];
    const constellations: ConstellationInfo[] = [];
    const names = [...merged.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    for (const name of names) {
      const sats = merged.get(name)!;
      if (sats.length === 0) continue;
      const usedSet = this.usedPrns.get(name);
      let used = 0;
      for (const s of sats) {
        const isUsed = usedSet === undefined || usedSet.has(s.prn);
        if (isUsed) used++;
        satellites.push({ id: s.prn, elevation: s.elev, azimuth: s.azim, snr: s.snr, isUsed, constellation: name });
      }
      constellations.push({ name, visible: sats.length, used });
    }
    const t = structuredClone(this.telemetry);
    t.gnss.satellites = satellites;
    t.gnss.constellations = constellations;
    return this.commit(t);
  }

  private statusLine(line: string): boolean {
    const tokens = line.trim().split(/\s+/);
    if (tokens.length < 2 || tokens[0] !== "SL") return false;
    const kv = new Map<string, string>();
    for (const token of tokens.slice(2)) {
      const eq = token.indexOf("=");
      if (eq <= 0 || eq === token.length - 1) continue;
      const value = token.slice(eq + 1);
      kv.set(token.slice(0, eq), value.endsWith(",") ? value.slice(0, -1) : value);
    }
    const t = structuredClone(this.telemetry);
    switch (tokens[1]) {
      case "INFO": {
        const fw = kv.get("fw");
        if (fw === undefined || fw === "") return false;
        t.system.firmwareVersion = fw;
        return this.commit(t);
      }
      case "STORAGE_STATUS": {
        const used = refInt(kv.get("log_used"));
        const free = refInt(kv.get("log_free"));
        if (used === null && free === null) return false;
        if (used !== null) t.system.flashUsed = used;
        if (free !== null) t.system.flashFree = free;
        return this.commit(t);
      }
      case "N2K_STATUS": {
        if (kv.has("depth_valid") || kv.has("depth_cm")) {
          const cm = refInt(kv.get("depth_cm"));
          if (refBool(kv.get("depth_valid")) === false) t.n2k.depth = null;
          else if (cm !== null) t.n2k.depth = plain(cm / 100);
        }
        if (kv.has("engine_rpm_valid") || kv.has("engine_rpm_x4")) {
          const x4 = refInt(kv.get("engine_rpm_x4"));
          if (refBool(kv.get("engine_rpm_valid")) === false) t.n2k.engineRpm = null;
          // Math.round rounds halves upward exactly; floor(x + 0.5) would round
          // twice past 2^52 (7500000000000005 + 0.5 comes out as ...006).
          else if (x4 !== null) t.n2k.engineRpm = plain(Math.round(x4 / 4));
        }
        return this.commit(t);
      }
      default:
        return false;
    }
  }
}
