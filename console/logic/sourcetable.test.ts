import { describe, expect, it } from "vitest";
import { browseRows, greatCircleKm, readSourcetable, type MountpointEntry } from "./sourcetable";

const full = (mountpoint: string, latitude: number | null, longitude: number | null): MountpointEntry => ({
  mountpoint,
  identifier: "",
  format: "RTCM 3.3",
  formatDetails: "",
  carrier: 2,
  navSystems: "GPS",
  network: "",
  country: "FRA",
  latitude,
  longitude,
  nmea: false,
  solution: 0,
  generator: "",
  compression: "",
  authentication: "B",
  fee: false,
  bitrate: null,
  misc: "",
});

describe("sourcetable", () => {
  it("keeps the host's records as they are when every member has its type, and reads the others member by member", () => {
    const good = full("GOOD", 48, -4);
    const table = readSourcetable({ mountpoints: [good, { ...good, mountpoint: "BAD", carrier: "2", authentication: "" }] });
    expect(table.mountpoints[0]).toBe(good);
    expect(table.mountpoints[1]).toEqual({ ...good, mountpoint: "BAD", carrier: 0, authentication: "N" });
  });

  it("orders nearest first exactly as comparing the distances would, ties and rows without a position included", () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    const here = { lat: 47.5, lon: -3 };
    const entries = Array.from({ length: 500 }, (_, i) => {
      // Repeated positions make ties; every seventh has none.
      const spot = Math.floor(random() * 120);
      return i % 7 === 0 ? full(`N${i}`, null, null) : full(`P${i}`, 40 + spot / 10, -10 + (spot % 13));
    });
    const distance = (e: MountpointEntry) =>
      e.latitude === null || e.longitude === null ? Infinity : greatCircleKm(here.lat, here.lon, e.latitude, e.longitude);
    const expected = entries
      .map((e, i) => ({ e, i, d: distance(e) }))
      .sort((a, b) => a.d - b.d || a.i - b.i)
      .map((r) => r.e.mountpoint);
    const rows = browseRows(entries, here, "");
    expect(rows.map((r) => r.entry.mountpoint)).toEqual(expected);
    for (const row of rows) {
      const d = distance(row.entry);
      if (d === Infinity) expect(row.distanceKm).toBeNull();
      else expect(row.distanceKm).toBeCloseTo(d, 9);
    }
  });
});
