// The magnetic calibration at its sample limit: 8000 raw samples of a boat
// turning a full circle twice (hard-iron offset, soft-iron scale, two counts
// of noise, a little roll), taken in one by one as the store does, then the
// fit the user starts when the capture is done.
//
//   npx vitest bench --run bench/calibration.bench.ts

import { bench, describe } from "vitest";
import { MagCalibrator, magMaxSamples, magZeroCount, type MagSample } from "../logic/calibration";

const OFFSET = [820, -1310, 450];
const SCALE = [1.08, 0.94, 1.0];
const HORIZONTAL = 3850; // counts: 23.5 µT
const VERTICAL = 6470; // counts: 39.5 µT

// A fixed pseudo-random sequence, so every run fits the same samples.
let seed = 12345;
function noise(): number {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return (seed / 0x7fffffff) * 4 - 2;
}

const samples: MagSample[] = [];
for (let i = 0; i < magMaxSamples; i++) {
  const heading = (4 * Math.PI * i) / magMaxSamples;
  const roll = 0.03 * Math.sin(i / 40);
  const field = [HORIZONTAL * Math.cos(heading), -HORIZONTAL * Math.sin(heading), VERTICAL + HORIZONTAL * roll];
  samples.push(field.map((f, k) => Math.round(magZeroCount + OFFSET[k] + SCALE[k] * f + noise())) as unknown as MagSample);
}

function filled(): MagCalibrator {
  const calibrator = new MagCalibrator();
  for (const s of samples) calibrator.add(s);
  return calibrator;
}

const full = filled();
if (full.fit() === null) throw new Error("the fit found no solution on the bench samples");

describe(`${magMaxSamples} samples`, () => {
  bench("MagCalibrator.add, every sample", () => {
    filled();
  });
  bench("MagCalibrator.fit", () => {
    full.fit();
  });
});
