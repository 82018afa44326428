// Random input never breaks the decoder: no exception, a bounded buffer, and
// only finite numbers in the record.

import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { TelemetryDecoder, nmeaChecksum, type Telemetry } from "./telemetry";

function nonFiniteNumbers(value: unknown, path = "telemetry"): string[] {
  if (typeof value === "number") return Number.isFinite(value) ? [] : [`${path} = ${value}`];
  if (value && typeof value === "object") {
    return Object.entries(value).flatMap(([k, v]) => nonFiniteNumbers(v, `${path}.${k}`));
  }
  return [];
}

function checkRecord(t: Telemetry): void {
  expect(nonFiniteNumbers(t)).toEqual([]);
  const h = t.attitude.heading;
  if (h !== null) {
    expect(h).toBeGreaterThanOrEqual(0);
    expect(h).toBeLessThan(360);
  }
}

const withChecksum = (body: string) => `$${body}*${nmeaChecksum(body).toString(16).padStart(2, "0")}`;

// Fields that stress the readers: extremes, signs, exponents, hex, junk.
const field = fc.oneof(
  fc.constantFrom(
    "",
    "0",
    "-0",
    "1e308",
    "-1e308",
    "9".repeat(330),
    "0x7fffffff",
    "NaN",
    "Infinity",
    "1e-320",
    "E",
    "W",
    "S",
    "V",
    "A",
    "GPatt",
    "GPhve",
    "ROLL",
    "PTCH",
    "HEAVE",
    "WHGT",
    "WPER",
  ),
  fc.double().map(String),
  fc.integer().map(String),
  fc.string({ maxLength: 6 }),
);
const address = fc.constantFrom(
  "GPGGA",
  "GNRMC",
  "GPVTG",
  "GPHDT",
  "HCHDG",
  "HCHDM",
  "PFEC",
  "YXXDR",
  "HEROT",
  "WIMDA",
  "GPGSV",
  "GLGSV",
  "GAGSV",
  "GBGSV",
  "GQGSV",
  "GIGSV",
  "GNGSA",
  "GPGSA",
);
const sentence = fc.tuple(address, fc.array(field, { maxLength: 24 })).map(([a, fields]) => withChecksum([a, ...fields].join(",")));
const statusLine = fc
  .tuple(
    fc.constantFrom("INFO", "STORAGE_STATUS", "N2K_STATUS", "CONFIG"),
    fc.array(
      fc.tuple(fc.constantFrom("fw", "log_used", "log_free", "depth_valid", "depth_cm", "engine_rpm_valid", "engine_rpm_x4"), field),
      { maxLength: 6 },
    ),
  )
  .map(([kind, pairs]) => `SL ${kind} ${pairs.map(([k, v]) => `${k}=${v}`).join(" ")}`);
const anyLine = fc.oneof(sentence, statusLine, fc.string({ maxLength: 80 }));
const lineBreak = fc.constantFrom("\r\n", "\n", "\r", "\n\r", "");

describe("decoder under random input", () => {
  it("random chunks of characters never throw nor grow the buffer past its bound", () => {
    fc.assert(
      fc.property(fc.array(fc.string({ unit: "binary", maxLength: 3000 }), { maxLength: 12 }), (chunks) => {
        const decoder = new TelemetryDecoder({ now: () => 5_000 });
        for (const chunk of chunks) {
          decoder.pushText(chunk);
          expect(decoder.buffer.length).toBeLessThanOrEqual(8192);
        }
        checkRecord(decoder.telemetry);
      }),
      { numRuns: 200 },
    );
  });

  it("random well-formed and malformed lines keep every number finite", () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(anyLine, lineBreak), { maxLength: 40 }), fc.integer({ min: 1, max: 64 }), (lines, chunkSize) => {
        let time = 1;
        const decoder = new TelemetryDecoder({ now: () => (time += 700) });
        const text = lines.map(([l, b]) => l + b).join("");
        for (let i = 0; i < text.length; i += chunkSize) {
          const { lines: out } = decoder.pushText(text.slice(i, i + chunkSize));
          for (const l of out) expect(l).toBe(l.trim());
          expect(decoder.buffer.length).toBeLessThanOrEqual(8192);
        }
        checkRecord(decoder.telemetry);
      }),
      { numRuns: 400 },
    );
  });

  it("a line handled on its own never throws and reports a change only with a new record", () => {
    fc.assert(
      fc.property(anyLine, anyLine, (a, b) => {
        const decoder = new TelemetryDecoder({ now: () => 10 });
        decoder.handleLine(a);
        const before = decoder.telemetry;
        const changed = decoder.handleLine(b);
        expect(changed).toBe(decoder.telemetry !== before);
        checkRecord(decoder.telemetry);
      }),
      { numRuns: 1000 },
    );
  });
});
