// The NMEA sentences the telemetry decoder reads: one table of kinds, each
// with the fewest fields it needs and its reader, and the readers themselves.
// The decoder checks the checksum and the field count before a reader runs;
// a reader turns fields into telemetry through the decoder's setters and
// says whether the record changed. Fields are counted with the address as
// field 0 (`f[0]` is "GPGGA"); the talker is ignored for the three-letter
// kinds, so GPGGA and GNGGA share a reader.

import { coordinateFrom, formatRmcDate, formatUtcTime, normalizeDegrees, parseFloatField } from "./nmeaFields";
import type { SentenceFields } from "./sentenceFields";
import { fixQualityLabel, type AttitudeTelemetry, type GnssTelemetry, type ReceiverEpoch, type Telemetry } from "./telemetryModel";

/** What a reader may see and change of the decoder. */
export interface SentenceTarget {
  readonly telemetry: Telemetry;
  /** Plain GNSS fields (not the satellite lists), and the time when given. */
  setGnss(partial: Partial<GnssTelemetry>, time?: string): boolean;
  setAttitude(partial: Partial<AttitudeTelemetry>): boolean;
  hasTrueHeadingSource(): boolean;
  hasRecentAttitudeHeading(): boolean;
  /** An attitude heading arrived now: it stays preferred for a while. */
  noteAttitudeHeading(): void;
  readGsv(f: SentenceFields): boolean;
  readGsa(f: SentenceFields): boolean;
  /** A GGA epoch, with what it said whether or not it changed the record. */
  epoch(e: ReceiverEpoch): void;
}

/**
 * A kind: the fewest fields its reader needs and the reader. Every sentence
 * is read in place (its checksum summed in the same pass that finds its
 * commas), so a field becomes a string only when a reader asks for one.
 */
export interface SentenceKind {
  minFields: number;
  read: (f: SentenceFields, to: SentenceTarget) => boolean;
}

const kind = (minFields: number, read: SentenceKind["read"]): SentenceKind => ({ minFields, read });

const PFEC = kind(1, readPfec); // proprietary: attitude (GPatt), heave (GPhve)
const GGA = kind(8, readGga); // GNSS fix data
const RMC = kind(9, readRmc); // recommended minimum: position, speed, course, date
const VTG = kind(6, readVtg); // course and speed over ground
const HDT = kind(1, readHdt); // true heading (GNSS compass)
const HDG = kind(1, readHdg); // magnetic heading, deviation, variation
const HDM = kind(1, readHdm); // magnetic heading
const XDR = kind(1, readXdr); // transducer measurements (roll, pitch, heave, waves)
const ROT = kind(1, readRot); // rate of turn
const MDA = kind(1, readMda); // meteorological composite
export const GSV = kind(1, (f, to) => to.readGsv(f)); // satellites in view
const GSA = kind(1, (f, to) => to.readGsa(f)); // DOP and active satellites

/**
 * The kind the address text[start, end) names: "PFEC" exactly, else the last
 * three letters of a five-or-more-letter address; null for a sentence the
 * decoder does not read. Read from the character codes: this runs for every
 * line, most of them not read further.
 */
export function sentenceKindOf(text: string, start: number, end: number): SentenceKind | null {
  const length = end - start;
  if (length === 4) return text.startsWith("PFEC", start) ? PFEC : null;
  if (length < 5) return null;
  const a = text.charCodeAt(end - 3);
  const b = text.charCodeAt(end - 2);
  const c = text.charCodeAt(end - 1);
  switch (a) {
    case 71: // G
      if (b === 83) return c === 86 ? GSV : c === 65 ? GSA : null; // GSV, GSA
      return b === 71 && c === 65 ? GGA : null;
    case 82: // R
      if (b === 77) return c === 67 ? RMC : null;
      return b === 79 && c === 84 ? ROT : null;
    case 86: // V
      return b === 84 && c === 71 ? VTG : null;
    case 72: // H
      if (b !== 68) return null;
      return c === 84 ? HDT : c === 71 ? HDG : c === 77 ? HDM : null;
    case 88: // X
      return b === 68 && c === 82 ? XDR : null;
    case 77: // M
      return b === 68 && c === 65 ? MDA : null;
    default:
      return null;
  }
}

// ---- position, speed, time -------------------------------------------------

//        1         2       3 4        5 6 7  8   9   10 11  12 13  14
//        |         |       | |        | | |  |   |   |  |   |  |   |
// $--GGA,hhmmss.ss,llll.ll,a,yyyyy.yy,a,x,xx,x.x,x.x,M,x.x,M,x.x,xxxx*hh
// time, latitude N/S, longitude E/W, fix quality, satellites used, HDOP,
// altitude, geoid separation, differential age and station. The time is
// taken only while the record has none (RMC gives it with its date).
function readGga(f: SentenceFields, to: SentenceTarget): boolean {
  const g: Partial<GnssTelemetry> = {};
  const quality = f.int(6);
  const fix = fixQualityLabel(quality);
  if (fix !== null) g.fix = fix;
  const lat = coordinate(f, 2);
  if (lat !== null) g.lat = lat;
  const lon = coordinate(f, 4);
  if (lon !== null) g.lon = lon;
  const hdop = f.float(8);
  if (hdop !== null) g.precision = hdop;
  const alt = f.float(9);
  if (alt !== null) g.altitude = alt;
  const used = f.int(7);
  if (used !== null) g.satellitesUsed = used;
  const time = to.telemetry.gpsTimeUtc === null ? formatUtcTime(f.at(1)) : null;
  const changed = to.setGnss(g, time ?? undefined);
  to.epoch({
    quality,
    fix: to.telemetry.gnss.fix,
    lat,
    lon,
    altitude: alt,
    separation: f.float(11),
    satellitesUsed: used,
    hdop,
    differentialAgeS: f.float(13),
  });
  return changed;
}

//        1         2 3       4 5        6 7   8   9      10  11
//        |         | |       | |        | |   |   |      |   |
// $--RMC,hhmmss.ss,A,llll.ll,a,yyyyy.yy,a,x.x,x.x,ddmmyy,x.x,a*hh
// time, status (A valid, V warning), latitude, longitude, speed (knots),
// course (degrees true), date, magnetic variation. A warning with no fix
// yet reads as an invalid fix.
function readRmc(f: SentenceFields, to: SentenceTarget): boolean {
  const g: Partial<GnssTelemetry> = {};
  if (f.is(2, "V") && to.telemetry.gnss.fix === "Aucun") g.fix = "Invalide";
  const lat = coordinate(f, 3);
  if (lat !== null) g.lat = lat;
  const lon = coordinate(f, 5);
  if (lon !== null) g.lon = lon;
  const sog = f.float(7);
  if (sog !== null) g.sog = sog;
  const cog = f.float(8);
  if (cog !== null) g.cog = cog;
  const t = formatUtcTime(f.at(1));
  let time: string | undefined;
  if (t !== null) {
    const date = formatRmcDate(f.at(9));
    time = date !== null ? `${date} ${t} UTC` : t;
  }
  return to.setGnss(g, time);
}

//        1   2 3   4 5   6 7   8
//        |   | |   | |   | |   |
// $--VTG,x.x,T,x.x,M,x.x,N,x.x,K*hh
// course true, course magnetic, speed in knots, speed in km/h.
function readVtg(f: SentenceFields, to: SentenceTarget): boolean {
  const cog = f.float(1);
  const sog = f.float(5);
  if (cog === null && sog === null) return false;
  const g: Partial<GnssTelemetry> = {};
  if (cog !== null) g.cog = cog;
  if (sog !== null) g.sog = sog;
  return to.setGnss(g);
}

// ---- heading and attitude --------------------------------------------------
// Heading sources rank: GNSS (HDT) over the antenna's attitude (PFEC GPatt,
// for a while after its last sentence) over a compass corrected by its
// variation (HDG with variation) over a magnetic compass (HDG, HDM).

// $--HDT,x.x,T*hh: true heading.
function readHdt(f: SentenceFields, to: SentenceTarget): boolean {
  const h = f.float(1);
  if (h === null) return false;
  return to.setAttitude({ heading: normalizeDegrees(h), headingSource: "GNSS" });
}

//        1   2   3 4   5
//        |   |   | |   |
// $--HDG,x.x,x.x,a,x.x,a*hh
// magnetic heading, deviation E/W, variation E/W.
function readHdg(f: SentenceFields, to: SentenceTarget): boolean {
  const h = f.float(1);
  if (h === null || to.telemetry.attitude.headingSource === "GNSS") return false;
  const trueHeading = correctedHeading(h, f.float(4), f.at(5));
  if (trueHeading !== null) {
    if (to.hasRecentAttitudeHeading()) return false;
    return to.setAttitude({ heading: trueHeading, headingSource: "Compas vrai" });
  }
  if (to.hasTrueHeadingSource()) return false;
  return to.setAttitude({ heading: normalizeDegrees(h), headingSource: "Compas magnétique" });
}

// $--HDM,x.x,M*hh: magnetic heading.
function readHdm(f: SentenceFields, to: SentenceTarget): boolean {
  const h = f.float(1);
  if (h === null || to.hasTrueHeadingSource()) return false;
  return to.setAttitude({ heading: normalizeDegrees(h), headingSource: "Compas magnétique" });
}

// $PFEC,GPatt,heading,pitch,roll*hh and $PFEC,GPhve,heave,A*hh.
function readPfec(f: SentenceFields, to: SentenceTarget): boolean {
  if (f.is(1, "GPatt")) {
    const a: Partial<AttitudeTelemetry> = {};
    const heading = f.float(2);
    const pitch = f.float(3);
    const roll = f.float(4);
    if (pitch !== null) a.pitch = pitch;
    if (roll !== null) a.roll = roll;
    if (heading !== null && to.telemetry.attitude.headingSource !== "GNSS") {
      to.noteAttitudeHeading();
      a.heading = normalizeDegrees(heading);
      a.headingSource = "Attitude";
    }
    return to.setAttitude(a);
  }
  if (f.is(1, "GPhve")) {
    const heave = f.float(2);
    return heave !== null && to.setAttitude({ heave });
  }
  return false;
}

// $--XDR,a,x.x,a,name,...*hh: groups of four (type, value, unit, name); the
// names read are in XDR_NAMES, others are skipped.
function readXdr(f: SentenceFields, to: SentenceTarget): boolean {
  const a: Partial<AttitudeTelemetry> = {};
  let any = false;
  for (let i = 1; i + 3 < f.count; i += 4) {
    const field = XDR_NAMES.get(f.at(i + 3)!);
    if (field === undefined) continue;
    const value = f.float(i + 1);
    if (value === null) continue;
    a[field] = value;
    any = true;
  }
  return any && to.setAttitude(a);
}

const XDR_NAMES: ReadonlyMap<string, "roll" | "pitch" | "heave" | "waveHeight" | "wavePeriod"> = new Map([
  ["ROLL", "roll"],
  ["PTCH", "pitch"],
  ["HEAVE", "heave"],
  ["WHGT", "waveHeight"],
  ["WPER", "wavePeriod"],
]);

// $--ROT,x.x,A*hh: rate of turn (degrees a minute), status A valid (or absent).
function readRot(f: SentenceFields, to: SentenceTarget): boolean {
  const rate = f.float(1);
  if (rate === null) return false;
  if (f.count > 2 && !f.isEmpty(2) && !f.is(2, "A")) return false;
  return to.setAttitude({ rateOfTurn: rate });
}

//        1   2 3   4 5   6
//        |   | |   | |   |
// $--MDA,x.x,I,x.x,B,x.x,C,...*hh
// pressure in inches of mercury, in bar, air temperature in °C (the rest
// unread). The pressure is kept in hPa.
function readMda(f: SentenceFields, to: SentenceTarget): boolean {
  const bar = f.float(3);
  const hpa = bar === null ? null : 1000 * bar;
  const baro = hpa !== null && Number.isFinite(hpa) ? hpa : null;
  const airTemp = f.float(5);
  if (baro === null && airTemp === null) return false;
  const a: Partial<AttitudeTelemetry> = {};
  if (baro !== null) a.baro = baro;
  if (airTemp !== null) a.airTemp = airTemp;
  return to.setAttitude(a);
}

/** HDG heading corrected by its variation; null when the variation is missing or has no E/W. */
export function trueHeadingFromHdg(f: readonly string[]): number | null {
  return correctedHeading(parseFloatField(f[1]), parseFloatField(f[4]), f[5]);
}

function correctedHeading(h: number | null, variation: number | null, direction: string | undefined): number | null {
  if (h === null || variation === null) return null;
  const dir = (direction ?? "").toUpperCase();
  let t: number;
  if (dir === "E") t = h + variation;
  else if (dir === "W") t = h - variation;
  else return null;
  return Number.isFinite(t) ? normalizeDegrees(t) : null;
}

/** parseNmeaCoordinate of fields i (ddmm.mmmm) and i + 1 (hemisphere). */
function coordinate(f: SentenceFields, i: number): number | null {
  if (i + 1 >= f.count || f.isEmpty(i) || f.isEmpty(i + 1)) return null;
  const v = f.float(i);
  if (v === null) return null;
  const south = f.is(i + 1, "S") || f.is(i + 1, "W");
  return coordinateFrom(v, south);
}
