// What the charts, the precision plot and the fix times are drawn from: the
// decoder tells this of every GGA epoch and attitude sentence as it reads
// them (not the screens' paced updates, which show one state per display
// interval), so every 20 Hz sample is kept. The store tells it when the
// link comes and goes and publishes its changes once per received chunk;
// the charts then redraw on their own, at most once per display frame.

import { ChartHistory } from "./chartHistory";
import { FixTimes } from "./fixTimes";
import { PositionPrecision } from "./positionPrecision";
import type { RtkStreamClock } from "./storeState";
import type { AttitudeTelemetry, HeadingSource, ReceiverEpoch, SatelliteInfo, TelemetryObserver } from "./telemetryModel";

/** The epoch chart columns. */
export const EPOCH = Object.freeze({ fix: 0, satellites: 1, hdop: 2, cn0: 3, streamAge: 4, receiverAge: 5 });
/** The attitude chart columns; the headings one per source. */
export const ATTITUDE = Object.freeze({
  headingGnss: 0,
  headingAttitude: 1,
  headingTrue: 2,
  headingMagnetic: 3,
  roll: 4,
  pitch: 5,
  heave: 6,
  rateOfTurn: 7,
});

export const HEADING_SOURCES: readonly HeadingSource[] = ["GNSS", "Attitude", "Compas vrai", "Compas magnétique"];

/** The fix type as a chart level: 0 none, 1 GNSS, 2 DGNSS, 3 RTK float, 4 RTK fixed. */
export function fixLevel(quality: number | null): number | null {
  switch (quality) {
    case null:
      return null;
    case 1:
      return 1;
    case 2:
    case 3:
      return 2;
    case 5:
      return 3;
    case 4:
      return 4;
    default:
      return 0;
  }
}

/** Mean C/N0 (dB-Hz) of the satellites used in the fix that report one; null without any. */
export function meanUsedCn0(satellites: readonly SatelliteInfo[]): number | null {
  let sum = 0;
  let n = 0;
  for (const s of satellites) {
    if (s.isUsed && s.snr > 0) {
      sum += s.snr;
      n++;
    }
  }
  return n === 0 ? null : sum / n;
}

export interface LiveHistorySources {
  now: () => number;
  /** The running correction stream's times; null while none runs. */
  streamClock: () => RtkStreamClock | null;
  satellites: () => readonly SatelliteInfo[];
}

export class LiveHistory implements TelemetryObserver {
  readonly epochs = new ChartHistory(6);
  readonly attitudes = new ChartHistory(8);
  readonly precision = new PositionPrecision();
  readonly fixTimes = new FixTimes();
  private readonly listeners = new Set<() => void>();
  private published = -1;
  /** Off: nothing is taken in (the user turned the charts off). */
  enabled = true;

  constructor(private readonly sources: LiveHistorySources) {}

  epoch(e: ReceiverEpoch): void {
    if (!this.enabled) return;
    const now = this.sources.now();
    const clock = this.sources.streamClock();
    const h = this.epochs;
    h.add(now, EPOCH.fix, fixLevel(e.quality));
    h.add(now, EPOCH.satellites, e.satellitesUsed);
    h.add(now, EPOCH.hdop, e.hdop);
    h.add(now, EPOCH.cn0, meanUsedCn0(this.sources.satellites()));
    const injected = clock?.lastInjectionAt ?? null;
    h.add(now, EPOCH.streamAge, injected === null ? null : Math.max(0, now - injected) / 1000);
    h.add(now, EPOCH.receiverAge, e.differentialAgeS);
    const height = e.altitude === null ? null : e.altitude + (e.separation ?? 0);
    this.precision.add(now, e.quality, e.lat, e.lon, height);
    this.fixTimes.epoch(now, e.fix, e.quality, injected);
  }

  attitude(a: Readonly<Partial<AttitudeTelemetry>>): void {
    if (!this.enabled) return;
    const now = this.sources.now();
    const h = this.attitudes;
    if (a.heading !== undefined && a.headingSource) {
      const column = HEADING_SOURCES.indexOf(a.headingSource);
      if (column >= 0) h.add(now, ATTITUDE.headingGnss + column, a.heading);
    }
    if (a.roll !== undefined) h.add(now, ATTITUDE.roll, a.roll);
    if (a.pitch !== undefined) h.add(now, ATTITUDE.pitch, a.pitch);
    if (a.heave !== undefined) h.add(now, ATTITUDE.heave, a.heave);
    if (a.rateOfTurn !== undefined) h.add(now, ATTITUDE.rateOfTurn, a.rateOfTurn);
  }

  /** The link came up: a new session for the fix times. */
  linkUp(): void {
    this.fixTimes.linkUp(this.sources.now());
  }

  /** The link went: every line breaks here rather than joining across the silence. */
  linkLost(): void {
    this.epochs.breakAll();
    this.attitudes.breakAll();
  }

  /** Another source is opening: what was drawn from the last one goes. */
  clear(): void {
    this.epochs.clear();
    this.attitudes.clear();
    this.precision.reset();
  }

  /** Calls `listener` after each received chunk that added something. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Tells the listeners, once, when anything changed since the last time. */
  publish(): void {
    const v = this.version;
    if (v === this.published) return;
    this.published = v;
    for (const listener of [...this.listeners]) listener();
  }

  get version(): number {
    return this.epochs.version + this.attitudes.version + this.precision.version + this.fixTimes.version;
  }
}
