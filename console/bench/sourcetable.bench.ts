// The mountpoint browser's work in the page on a large caster: 5 000
// mountpoints as the host returns them (the reply's JSON text), read,
// measured from the antenna and sorted nearest first, then narrowed by a
// filter word. The reference is one 60 Hz frame.
//
//   npx vitest bench --run bench/sourcetable.bench.ts

import { bench, describe } from "vitest";
import { browseRows, readSourcetable } from "../logic/sourcetable";
import { syntheticMountpoints } from "./syntheticCaster";

export const MOUNTPOINTS = 5000;

const mountpoints = syntheticMountpoints(MOUNTPOINTS);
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
