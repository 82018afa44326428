// Satellites in view, aggregated from GSV groups (one per constellation and
// signal) and GSA used sets. Kept apart from the decoder, which publishes the
// lists this builds.

import {
  constellationFromTalker,
  parseFloatField,
  parseIntField,
  systemIdConstellations,
  type ConstellationName,
} from "./nmeaFields";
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

interface ConstellationSatellites {
  satellites: SatelliteInfo[];
  info: ConstellationInfo;
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export class SatelliteGroups {
  /** Last complete GSV group per "constellation:signal" key, in order of first completion. */
  private readonly viewSats = new Map<string, ViewSatellite[]>();
  private readonly pendingViewSats = new Map<string, ViewSatellite[]>();
  private readonly usedPrns = new Map<ConstellationName, Set<string>>();
  /** The lists last built per constellation, what the published lists are made of. */
  private readonly cache = new Map<ConstellationName, ConstellationSatellites>();

  clear(): void {
    this.viewSats.clear();
    this.pendingViewSats.clear();
    this.usedPrns.clear();
    this.cache.clear();
  }

  /** A GSV sentence; the constellation whose lists may have changed, or null. */
  addGsv(address: string, f: string[]): ConstellationName | null {
    if (f.length < 4) return null;
    const total = parseIntField(f[1]);
    const msgNumber = parseIntField(f[2]);
    const constellation = constellationFromTalker(address);
    if (total === null || msgNumber === null || constellation === null) return null;
    const n = f.length;
    let end = n;
    let signalId = "";
    if (n >= 5 && (n - 4) % 4 !== 0 && parseIntField(f[n - 1]) !== null) {
      signalId = f[n - 1];
      end = n - 1;
    }
    const key = `${constellation}:${signalId}`;
    const knownKey = this.viewSats.has(key) || this.pendingViewSats.has(key);
    if (!knownKey && this.viewSats.size + this.pendingViewSats.size >= MAX_GROUP_KEYS) return null;
    let list: ViewSatellite[];
    if (msgNumber === 1) {
      list = [];
      this.pendingViewSats.set(key, list);
    } else {
      list = this.pendingViewSats.get(key) ?? [];
      this.pendingViewSats.set(key, list);
    }
    for (let i = 4; i + 3 < end; i += 4) {
      if (f[i] === "" || list.length >= MAX_PENDING_SATELLITES) continue;
      list.push({
        prn: f[i],
        elev: parseFloatField(f[i + 1]) ?? 0,
        azim: parseFloatField(f[i + 2]) ?? 0,
        snr: parseFloatField(f[i + 3]) ?? 0,
      });
    }
    if (msgNumber !== total) return null;
    const previous = this.viewSats.get(key);
    this.viewSats.set(key, list);
    this.pendingViewSats.delete(key);
    // The same group again cannot change the lists: skip the rebuild.
    if (previous && sameViewSatellites(previous, list)) return null;
    return constellation;
  }

  /** A GSA sentence; the constellation whose used set changed, or null. */
  addGsa(address: string, f: string[]): ConstellationName | null {
    if (f.length < 15) return null;
    const used = new Set<string>();
    for (let i = 3; i <= 14; i++) if (f[i] !== "") used.add(f[i]);
    if (used.size === 0) return null;
    let constellation: ConstellationName | null = null;
    if (f.length >= 19) {
      const id = parseIntField(f[f.length - 1]);
      if (id !== null) constellation = systemIdConstellations.get(id) ?? null;
    }
    constellation ??= constellationFromTalker(address) ?? "GPS";
    const previous = this.usedPrns.get(constellation);
    this.usedPrns.set(constellation, used);
    if (previous && previous.size === used.size && [...used].every((p) => previous.has(p))) return null;
    return constellation;
  }

  /**
   * Rebuilds the satellite lists from the complete GSV groups and the GSA used
   * sets. Only `changed` is rebuilt when given (the lists of the other
   * constellations cannot have moved); null when every rebuilt list came
   * out as it was.
   */
  rebuild(changed?: ConstellationName): SatelliteLists | null {
    const names = changed ? [changed] : [...new Set([...this.viewSats.keys()].map(constellationOfKey))];
    let differs = false;
    for (const name of names) {
      const rebuilt = this.buildConstellation(name);
      const previous = this.cache.get(name);
      if (previous && sameConstellation(previous, rebuilt)) continue;
      this.cache.set(name, rebuilt);
      differs = true;
    }
    if (!differs) return null;
    const satellites: SatelliteInfo[] = [];
    const constellations: ConstellationInfo[] = [];
    for (const name of [...this.cache.keys()].sort(compareCodeUnits)) {
      const entry = this.cache.get(name)!;
      if (entry.satellites.length === 0) continue;
      for (const sat of entry.satellites) satellites.push(sat);
      constellations.push(entry.info);
    }
    return { satellites, constellations };
  }

  /** One constellation: all its signals merged, each PRN at its first position with its best SNR. */
  private buildConstellation(name: ConstellationName): ConstellationSatellites {
    const byPrn = new Map<string, ViewSatellite>();
    for (const [key, list] of this.viewSats) {
      if (constellationOfKey(key) !== name) continue;
      for (const sat of list) {
        const seen = byPrn.get(sat.prn);
        if (!seen || sat.snr > seen.snr) byPrn.set(sat.prn, sat);
      }
    }
    const usedSet = this.usedPrns.get(name);
    const satellites: SatelliteInfo[] = [];
    let used = 0;
    for (const sat of byPrn.values()) {
      const isUsed = usedSet === undefined || usedSet.has(sat.prn);
      if (isUsed) used++;
      satellites.push({ id: sat.prn, elevation: sat.elev, azimuth: sat.azim, snr: sat.snr, isUsed, constellation: name });
    }
    return { satellites, info: { name, visible: satellites.length, used } };
  }

}

function sameViewSatellites(a: readonly ViewSatellite[], b: readonly ViewSatellite[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i], y = b[i];
    if (x.prn !== y.prn || x.snr !== y.snr || x.elev !== y.elev || x.azim !== y.azim) return false;
  }
  return true;
}

function sameSatellites(a: readonly SatelliteInfo[], b: readonly SatelliteInfo[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i], y = b[i];
    if (
      x.id !== y.id || x.snr !== y.snr || x.isUsed !== y.isUsed || x.elevation !== y.elevation ||
      x.azimuth !== y.azimuth || x.constellation !== y.constellation
    ) return false;
  }
  return true;
}

function sameConstellation(a: ConstellationSatellites, b: ConstellationSatellites): boolean {
  return a.info.visible === b.info.visible && a.info.used === b.info.used && sameSatellites(a.satellites, b.satellites);
}

function constellationOfKey(key: string): ConstellationName {
  return key.slice(0, key.indexOf(":")) as ConstellationName;
}

