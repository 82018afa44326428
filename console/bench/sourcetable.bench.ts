// The mountpoint browser's work in the page on a large caster: 5 000
// mountpoints as the host returns them (the reply's JSON text), read,
// measured from the antenna and sorted nearest first, then narrowed by a
// filter word. The reference is one 60 Hz frame.
//
//   npx vitest bench --run bench/sourcetable.bench.ts

import { bench, describe } from "vitest";
import { browseRows, readSourcetable } from "../logic/sourcetable";

export const MOUNTPOINTS = 5000;

// A fixed pseudo-random sequence, so every run reads the same table.
let seed = 4242;
function random(): number {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
}

const COUNTRIES = ["FRA", "DEU", "ESP", "ITA", "NOR", "GBR", "NLD", "USA", "JPN", "AUS"];
const mountpoints = Array.from({ length: MOUNTPOINTS }, (_, i) => ({
  mountpoint: `MP${String(i).padStart(5, "0")}`,
  identifier: `Station ${i}`,
  format: i % 3 === 0 ? "RTCM 3.2" : "RTCM 3.3",
  formatDetails: "1004(1),1005(10),1077(1),1087(1),1097(1),1127(1)",
  carrier: 2,
  navSystems: i % 2 === 0 ? "GPS+GLO+GAL+BDS" : "GPS+GLO",
  network: `NET${i % 40}`,
  country: COUNTRIES[i % COUNTRIES.length],
  latitude: Math.round((random() * 140 - 70) * 100) / 100,
  longitude: Math.round((random() * 360 - 180) * 100) / 100,
  nmea: i % 5 === 0,
  solution: i % 5 === 0 ? 1 : 0,
  generator: "Trimble NetR9",
  compression: "none",
  authentication: "B",
  fee: false,
  bitrate: 9600,
  misc: "",
}));
const reply = JSON.stringify({ mountpoints, casters: [], networks: [], skipped: 0 });
const here = { lat: 48.39, lon: -4.49 };

describe(`mountpoint browser, ${MOUNTPOINTS} mountpoints`, () => {
  bench("sourcetable read + nearest first", () => {
    const table = readSourcetable(JSON.parse(reply));
    if (browseRows(table.mountpoints, here, "").length !== MOUNTPOINTS) throw new Error("rows lost");
  });
  // The share of the first case that is the reply's JSON text being parsed
  // (the bridge does it for every reply), for comparison.
  bench("sourcetable reply JSON.parse alone", () => {
    JSON.parse(reply);
  });
  const table = readSourcetable(JSON.parse(reply));
  bench("sourcetable filter keystroke", () => {
    browseRows(table.mountpoints, here, "fra 3.3");
  });
});
