// Satellites in view, aggregated from GSV groups (one per constellation and
// signal) and GSA used sets. Kept apart from the decoder, which publishes the
// lists this builds.

import { constellationFromTalker, systemIdConstellations, type ConstellationName } from "./nmeaFields";
import type { SentenceFields } from "./sentenceFields";
import type { ConstellationInfo, SatelliteInfo } from "./telemetryModel";

// Memory bounds against a stream that never completes its groups or invents
// new signal ids: far above what any receiver sends.
const MAX_PENDING_SATELLITES = 256;
const MAX_GROUP_KEYS = 128;

export interface ViewSatellite {
  prn: string;
  elev: number;
  azim: number;
  snr: number;
}

export interface SatelliteLists {
  satellites: SatelliteInfo[];
  constellations: ConstellationInfo[];
}

/**
 * What one GSV sentence says, read from its text alone: the same text always
 * reads the same, so a reader may keep it and apply it again.
 */
export interface GsvSentence {
  constellation: ConstellationName;
  total: number;
  msgNumber: number;
  /** The signal id as received, "" for none. */
  signalId: string;
  /** Satellites with a PRN (empty PRN fields are skipped). */
  count: number;
  prns: string[];
  /** Elevation, azimuth and SNR three by three (0 when not reported). */
  values: number[];
}

/** A GSV sentence's content (field 0 its address); null when it names no group. */
export function readGsvSentence(f: SentenceFields): GsvSentence | null {
  const n = f.count;
  if (n < 4) return null;
  const total = f.int(1);
  const msgNumber = f.int(2);
  const constellation = constellationFromTalker(f.source, f.start(0));
  if (total === null || msgNumber === null || constellation === null) return null;
  let end = n;
  let signalId = "";
  if (n >= 5 && (n - 4) % 4 !== 0 && f.int(n - 1) !== null) {
    signalId = f.at(n - 1)!;
    end = n - 1;
  }
  // Sized once for the satellites the fields can hold (four in a sentence of
  // a receiver that keeps to the standard).
  const room = end > 4 ? (end - 4) >> 2 : 0;
  const prns = new Array<string>(room);
  const values = new Array<number>(3 * room);
  let count = 0;
  for (let i = 4; i + 3 < end; i += 4) {
    if (f.isEmpty(i)) continue;
    prns[count] = f.at(i)!;
    values[3 * count] = f.float(i + 1) ?? 0;
    values[3 * count + 1] = f.float(i + 2) ?? 0;
    values[3 * count + 2] = f.float(i + 3) ?? 0;
    count++;
  }
  return { constellation, total, msgNumber, signalId, count, prns, values };
}

interface ConstellationSatellites {
  satellites: SatelliteInfo[];
  info: ConstellationInfo;
}

/**
 * One GSV group as received: its PRNs, and their elevation, azimuth and SNR
 * three by three (0 when not reported). Kept flat and reused from one group
 * to the next: a receiver sends the same groups several times a second.
 */
interface Group {
  prns: string[];
  values: number[];
  count: number;
}

/** The groups of one signal of one constellation. */
interface Signal {
  /** The GSV signal id as received, "" for none. */
  id: string;
  /** Last complete group; null before the first. */
  complete: Group | null;
  /** The group being received; null between groups. */
  pending: Group | null;
  /** A group no longer read, kept to receive the next one. */
  spare: Group | null;
}

interface ConstellationGroups {
  /** In order of first sighting. */
  signals: Signal[];
  /** The signals with a complete group, in order of first completion: the merge order. */
  completed: Signal[];
}

interface UsedPrns {
  set: Set<string>;
  /** The PRN fields as received ("13,16,,,"): the same text again is the same set, checked without building it. */
  text: string;
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export class SatelliteGroups {
  private readonly groups = new Map<ConstellationName, ConstellationGroups>();
  /** Signals with a complete group and signals with a pending one (a signal can be both), for the bound. */
  private completeKeys = 0;
  private pendingKeys = 0;
  private readonly usedPrns = new Map<ConstellationName, UsedPrns>();
  /** The lists last built per constellation, what the published lists are made of. */
  private readonly cache = new Map<ConstellationName, ConstellationSatellites>();
  /** The keys of `cache` in code-unit order: the order of the published lists. */
  private readonly order: ConstellationName[] = [];
  /** Scratch of one rebuild: the best sighting of each PRN (group and index), in order of first sighting. */
  private readonly mergedPrns: string[] = [];
  private readonly mergedGroups: Group[] = [];
  private readonly mergedIndexes: number[] = [];

  clear(): void {
    this.groups.clear();
    this.completeKeys = 0;
    this.pendingKeys = 0;
    this.usedPrns.clear();
    this.cache.clear();
    this.order.length = 0;
  }

  /** A GSV sentence (field 0 its address); the constellation whose lists may have changed, or null. */
  addGsv(f: SentenceFields): ConstellationName | null {
    const sentence = readGsvSentence(f);
    return sentence === null ? null : this.applyGsv(sentence);
  }

  /** A GSV sentence already read (readGsvSentence); the constellation whose lists may have changed, or null. */
  applyGsv(sentence: GsvSentence): ConstellationName | null {
    const { constellation, total, msgNumber, signalId } = sentence;
    let groups = this.groups.get(constellation);
    if (groups === undefined) {
      groups = { signals: [], completed: [] };
      this.groups.set(constellation, groups);
    }
    let signal: Signal | undefined;
    for (const s of groups.signals) {
      if (s.id === signalId) {
        signal = s;
        break;
      }
    }
    let group: Group;
    if (signal === undefined || signal.pending === null) {
      if (signal === undefined) {
        if (this.completeKeys + this.pendingKeys >= MAX_GROUP_KEYS) return null;
        signal = { id: signalId, complete: null, pending: null, spare: null };
        groups.signals.push(signal);
      }
      group = signal.spare ?? { prns: [], values: [], count: 0 };
      signal.spare = null;
      group.count = 0;
      signal.pending = group;
      this.pendingKeys++;
    } else {
      group = signal.pending;
      if (msgNumber === 1) group.count = 0;
    }
    // Most PRNs are where they were in the last complete group: that string
    // is reused, sparing one per satellite and making the comparisons below
    // a matter of identity.
    const last = signal.complete;
    const prns = sentence.prns;
    const values = sentence.values;
    for (let k = 0; k < sentence.count; k++) {
      if (group.count >= MAX_PENDING_SATELLITES) break;
      const j = group.count++;
      const known = last !== null && j < last.count ? last.prns[j] : undefined;
      group.prns[j] = known !== undefined && known === prns[k] ? known : prns[k];
      group.values[3 * j] = values[3 * k];
      group.values[3 * j + 1] = values[3 * k + 1];
      group.values[3 * j + 2] = values[3 * k + 2];
    }
    if (msgNumber !== total) return null;
    if (last === null) {
      this.completeKeys++;
      groups.completed.push(signal);
    }
    signal.complete = group;
    signal.pending = null;
    signal.spare = last;
    this.pendingKeys--;
    // The same group again cannot change the lists: skip the rebuild.
    if (last !== null && sameGroup(last, group)) return null;
    return constellation;
  }

  /** A GSA sentence (field 0 its address); the constellation whose used set changed, or null. */
  addGsa(f: SentenceFields): ConstellationName | null {
    const n = f.count;
    if (n < 15) return null;
    let constellation: ConstellationName | null = null;
    if (n >= 19) {
      const id = f.int(n - 1);
      if (id !== null) constellation = systemIdConstellations.get(id) ?? null;
    }
    constellation ??= constellationFromTalker(f.source, f.start(0)) ?? "GPS";
    const previous = this.usedPrns.get(constellation);
    const from = f.start(3);
    const to = f.end(14);
    if (previous !== undefined && previous.text.length === to - from && f.source.startsWith(previous.text, from)) return null;
    const used = new Set<string>();
    for (let i = 3; i <= 14; i++) if (!f.isEmpty(i)) used.add(f.at(i)!);
    if (used.size === 0) return null;
    this.usedPrns.set(constellation, { set: used, text: f.source.slice(from, to) });
    if (previous !== undefined && previous.set.size === used.size && [...used].every((p) => previous.set.has(p))) return null;
    return constellation;
  }

  /**
   * Rebuilds the satellite lists from the complete GSV groups and the GSA used
   * sets. Only the `changed` constellations are rebuilt when given (the lists
   * of the others cannot have moved). Null when the published lists would
   * come out as they were: every rebuilt list is as it was, or a
   * constellation seen for the first time has nothing in view.
   */
  rebuild(changed?: readonly ConstellationName[]): SatelliteLists | null {
    let differs = false;
    const names = changed ?? [...this.groups].filter(([, g]) => g.completed.length > 0).map(([name]) => name);
    for (let i = 0; i < names.length; i++) if (this.rebuildConstellation(names[i])) differs = true;
    if (!differs) return null;
    let total = 0;
    let shown = 0;
    for (const name of this.order) {
      const length = this.cache.get(name)!.satellites.length;
      total += length;
      if (length > 0) shown++;
    }
    // Sized once: these are made several times a second.
    const satellites = new Array<SatelliteInfo>(total);
    const constellations = new Array<ConstellationInfo>(shown);
    let s = 0;
    let c = 0;
    for (const name of this.order) {
      const entry = this.cache.get(name)!;
      const list = entry.satellites;
      if (list.length === 0) continue;
      for (let i = 0; i < list.length; i++) satellites[s++] = list[i];
      constellations[c++] = entry.info;
    }
    return { satellites, constellations };
  }

  /**
   * One constellation: all its signals merged, each PRN at its first position
   * with its best SNR. Compared with the cached list before any object is
   * made; true when the published lists change with it.
   */
  private rebuildConstellation(name: ConstellationName): boolean {
    const prns = this.mergedPrns;
    const groups = this.mergedGroups;
    const indexes = this.mergedIndexes;
    const count = this.mergeSignals(name);
    const usedSet = this.usedPrns.get(name)?.set;
    const previous = this.cache.get(name);
    // The satellites that read as before keep their objects (the record is
    // never changed in place, so they can be shared): a new list is made only
    // when one differs, and then holds new objects only for those that do.
    const old = previous?.satellites;
    const oldCount = old === undefined ? 0 : old.length;
    let satellites: SatelliteInfo[] | null = old !== undefined && oldCount === count ? null : new Array<SatelliteInfo>(count);
    let used = 0;
    for (let i = 0; i < count; i++) {
      const prn = prns[i];
      const values = groups[i].values;
      const at = 3 * indexes[i];
      const isUsed = usedSet === undefined || usedSet.has(prn);
      if (isUsed) used++;
      const o = i < oldCount ? old![i] : undefined;
      if (
        o !== undefined &&
        o.id === prn &&
        o.snr === values[at + 2] &&
        o.isUsed === isUsed &&
        o.elevation === values[at] &&
        o.azimuth === values[at + 1]
      ) {
        if (satellites !== null) satellites[i] = o;
        continue;
      }
      if (satellites === null) {
        satellites = new Array<SatelliteInfo>(count);
        for (let k = 0; k < i; k++) satellites[k] = old![k];
      }
      satellites[i] = { id: prn, elevation: values[at], azimuth: values[at + 1], snr: values[at + 2], isUsed, constellation: name };
    }
    if (satellites === null) {
      if (used === previous!.info.used) return false;
      satellites = old!.slice();
    }
    if (previous === undefined) {
      this.order.push(name);
      this.order.sort(compareCodeUnits);
    }
    this.cache.set(name, { satellites, info: { name, visible: satellites.length, used } });
    // Nothing in view before (a first, empty entry) nor now: the lists are as they were.
    return previous !== undefined || satellites.length > 0;
  }

  /**
   * Merges the complete groups of a constellation into the scratch lists:
   * each PRN at its first position, with its best SNR (the first sighting on
   * a tie). Returns how many; the lists past that hold stale entries.
   * Receivers list the same PRNs in the same order on every signal, so the
   * search starts where the last one matched and a PRN is found in one
   * comparison or two; a long list (only a malformed stream makes one) goes
   * through a map instead.
   */
  private mergeSignals(name: ConstellationName): number {
    const constellation = this.groups.get(name);
    if (constellation === undefined) return 0;
    const prns = this.mergedPrns;
    const groups = this.mergedGroups;
    const indexes = this.mergedIndexes;
    let count = 0;
    let index: Map<string, number> | null = null;
    for (const signal of constellation.completed) {
      const group = signal.complete!;
      let hint = 0;
      for (let j = 0; j < group.count; j++) {
        const prn = group.prns[j];
        let at = -1;
        if (index !== null) {
          at = index.get(prn) ?? -1;
        } else {
          for (let k = hint; k < count; k++) {
            if (prns[k] === prn) {
              at = k;
              break;
            }
          }
          for (let k = 0; at < 0 && k < hint; k++) if (prns[k] === prn) at = k;
        }
        if (at >= 0) {
          if (group.values[3 * j + 2] > groups[at].values[3 * indexes[at] + 2]) {
            groups[at] = group;
            indexes[at] = j;
          }
          hint = at + 1;
          continue;
        }
        prns[count] = prn;
        groups[count] = group;
        indexes[count] = j;
        if (index !== null) index.set(prn, count);
        hint = ++count;
        if (index === null && count > LINEAR_MERGE_LIMIT) {
          index = new Map();
          for (let k = 0; k < count; k++) index.set(prns[k], k);
        }
      }
    }
    return count;
  }
}

/** Past this many PRNs a merge looks them up in a map rather than along the list. */
const LINEAR_MERGE_LIMIT = 48;

function sameGroup(a: Group, b: Group): boolean {
  if (a.count !== b.count) return false;
  for (let j = 0; j < a.count; j++) if (a.prns[j] !== b.prns[j]) return false;
  const av = a.values;
  const bv = b.values;
  for (let k = 0; k < 3 * a.count; k++) if (av[k] !== bv[k]) return false;
  return true;
}
