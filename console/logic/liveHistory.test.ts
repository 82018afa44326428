import { describe, expect, it } from "vitest";
import { ATTITUDE, EPOCH, LiveHistory, fixLevel, meanUsedCn0 } from "./liveHistory";
import { makeRig, serialState } from "./storeTestKit";
import { TelemetryDecoder, nmeaChecksumOf, type SatelliteInfo } from "./telemetry";

function sentence(body: string): string {
  return `$${body}*${nmeaChecksumOf(`$${body}*`, 1, body.length + 1)
    .toString(16)
    .toUpperCase()
    .padStart(2, "0")}\r\n`;
}

function rig() {
  let now = 1_800_000_000_000;
  const clock = { lastInjectionAt: null as number | null, connectedAt: now };
  const live = new LiveHistory({ now: () => now, streamClock: () => clock, satellites: () => decoder.telemetry.gnss.satellites });
  const decoder = new TelemetryDecoder({ now: () => now, observer: live });
  return { live, decoder, clock, tick: (ms: number) => (now += ms), now: () => now };
}

const defined = (vs: (number | null | undefined)[]) => vs.filter((v): v is number => typeof v === "number");

describe("live history", () => {
  it("takes every attitude sentence of a chunk, repeated values included, and each heading under its source", () => {
    const r = rig();
    // One 100 ms chunk holding two 20 Hz samples, then three chunks repeating the same attitude.
    r.decoder.pushText(sentence("PFEC,GPatt,10.0,1.0,-2.0") + sentence("PFEC,GPatt,11.0,1.5,-3.0"));
    for (let i = 0; i < 3; i++) {
      r.tick(100);
      r.decoder.pushText(sentence("PFEC,GPatt,11.0,1.5,-3.0") + sentence("GPHDT,200.0,T"));
    }
    const f = r.live.attitudes.frame(0, r.now());
    expect(defined(f.columns[ATTITUDE.roll])).toEqual([-2, -3, -3, -3, -3]);
    expect(defined(f.columns[ATTITUDE.headingGnss])).toEqual([200, 200, 200]);
    expect(defined(f.columns[ATTITUDE.headingAttitude])).toEqual([10, 11, 11]);
  });

  it("samples each epoch: fix level, satellites, HDOP, mean C/N0 of the used satellites and both correction ages", () => {
    const r = rig();
    r.clock.lastInjectionAt = r.now() - 1500;
    r.decoder.pushText(sentence("GPGSA,A,3,01,02,,,,,,,,,,,1.0,0.9,0.5") + sentence("GPGSV,1,1,03,01,40,100,40,02,30,200,44,03,20,300,30"));
    r.decoder.pushText(sentence("GNGGA,120000.00,4552.65403,S,17030.00668,E,5,12,0.64,14.2,M,1.8,M,2.5,0001"));
    const f = r.live.epochs.frame(0, r.now());
    const last = (c: number) => defined(f.columns[c]).at(-1);
    expect([EPOCH.fix, EPOCH.satellites, EPOCH.hdop, EPOCH.cn0, EPOCH.streamAge, EPOCH.receiverAge].map(last)).toEqual([
      3, 12, 0.64, 42, 1.5, 2.5,
    ]);
  });

  it.each([
    [null, null],
    [0, 0],
    [1, 1],
    [2, 2],
    [3, 2],
    [5, 3],
    [4, 4],
    [6, 0],
  ])("GGA quality %s is chart level %s", (q, level) => {
    expect(fixLevel(q)).toBe(level);
  });

  it("averages C/N0 over used satellites that report one", () => {
    const sat = (snr: number, isUsed: boolean): SatelliteInfo => ({ id: "1", elevation: 0, azimuth: 0, snr, isUsed, constellation: "GPS" });
    expect(meanUsedCn0([sat(40, true), sat(0, true), sat(50, false), sat(44, true)])).toBe(42);
    expect(meanUsedCn0([sat(50, false)])).toBeNull();
  });

  it("answers before its first sample, then fills as usual", () => {
    const r = rig();
    // The stores are made with the first sample: reads before it meet none.
    for (const h of [r.live.epochs, r.live.attitudes]) {
      expect(h.frame(0, r.now()).xs).toEqual([]);
      expect(h.range(2, r.now(), 0)).toBeNull();
    }
    expect(r.live.precision.stats()).toBeNull();
    expect(r.live.precision.scatter()).toBeNull();
    expect(r.live.precision.counts()).toEqual({ gnss: 0, dgnss: 0, rtkFloat: 0, rtkFixed: 0 });
    r.live.clear();
    r.decoder.pushText(
      sentence("GNGGA,120000.00,4552.65403,S,17030.00668,E,4,12,0.64,14.2,M,1.8,M,,") + sentence("PFEC,GPatt,10.0,1.0,-2.0"),
    );
    expect(defined(r.live.attitudes.frame(0, r.now()).columns[ATTITUDE.roll])).toEqual([-2]);
    expect(defined(r.live.epochs.frame(0, r.now()).columns[EPOCH.satellites])).toEqual([12]);
    expect(r.live.precision.counts().rtkFixed).toBe(1);
  });

  it("takes nothing in while the user has the charts off, and remembers the choice", () => {
    const rig = makeRig();
    serialState(rig.bridge, "connected");
    const gga = sentence("GNGGA,120000.00,4552.65403,S,17030.00668,E,4,12,0.64,14.2,M,1.8,M,,");
    const feed = () => rig.bridge.emit("serial-data", { text: gga, bytes: gga.length });
    feed();
    expect(rig.store.live.precision.counts().rtkFixed).toBe(1);
    rig.store.getState().setLiveCharts(false);
    feed();
    expect(rig.store.live.precision.counts().rtkFixed).toBe(1);
    expect(rig.store.getState().liveCharts).toBe(false);
    const again = makeRig({ stored: { "stelo.liveCharts": rig.storage.getItem("stelo.liveCharts")! } });
    expect(again.store.getState().liveCharts).toBe(false);
    expect(again.store.live.enabled).toBe(false);
  });
});
