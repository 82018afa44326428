// The decoder against a plain second decoder (telemetryReference.ts) on
// random mixed streams: every sentence kind, well formed and damaged, lines
// of real receiver captures, cut into chunks at random places. After every
// chunk both must give the same lines, the same "updated", the same buffer
// and the same record, field by field. The decoder's shortcuts (numbers read
// in place, plain decimals, skipped trims, cached satellite lists, batched
// rebuilds) are where a wrong value would hide; the reference has none.
//
// The runs are seeded and so repeat exactly. To look further:
//   DECODER_SEED=123 DECODER_RUNS=20000 npx vitest run logic/telemetry.reference.test.ts
// A failure names the seed and the smallest chunk sequence fast-check found
// that still shows the disagreement, ready to paste into a unit test.

import { readFileSync } from "node:fs";
import fc from "fast-check";
import { describe, it } from "vitest";
import { SentenceFields } from "./sentenceFields";
import { TelemetryDecoder, parseFloatField, parseIntField } from "./telemetry";
import { ReferenceDecoder, refFloat, refInt } from "./telemetryReference";

const SEED = Number(process.env.DECODER_SEED ?? 20_261_216);
const RUNS = Number(process.env.DECODER_RUNS ?? 400);

function withChecksum(body: string): string {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, "0")}`;
}

const captureLines = ["ublox-zed-f9p-nmea.log", "unicore-um621.log", "skytraq-PX1172RH_DS.log", "pypilot.log"].flatMap((name) =>
  readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "latin1")
    .split(/\r?\n/)
    .filter((l) => l !== "" && !l.startsWith("#")),
);

// ---- fields -------------------------------------------------------------------

const digits = (min: number, max: number) =>
  fc.array(fc.constantFrom(..."0123456789"), { minLength: min, maxLength: max }).map((d) => d.join(""));

/** What receivers send: digits with or without a fraction. */
const plainNumber = fc.oneof(
  digits(1, 5),
  fc.tuple(digits(1, 5), digits(0, 6)).map(([a, b]) => `${a}.${b}`),
  fc.tuple(fc.constantFrom("-", ""), digits(1, 3), digits(1, 3)).map(([s, a, b]) => `${s}${a}.${b}`),
);

/** Numbers at the edges of the readers: signs, exponents, blanks, long digit runs, junk after them. */
const trickyNumber = fc.oneof(
  fc.constantFrom(
    "+7",
    "-0",
    "-0.0",
    ".5",
    "5.",
    ".",
    "-",
    "+",
    "1e3",
    "2.5E-2",
    "1e",
    "1e+",
    "-.5e1",
    "0x1A",
    "0X1f",
    "0x",
    "12abc",
    "Infinity",
    "-Infinity",
    "NaN",
    "1e400",
    "-1e400",
    "1e-400",
    "1e308",
    "-1e308",
    "4.9e-324",
    "123456789012345",
    "1234567890123456",
    "9007199254740993",
    "12345678.9012345",
    "0.000000000000001",
    "1.2.3",
    "１２",
    "99999999999999999999999",
    "0x1fffffffffffff",
    "0x20000000000001",
    "00012",
    "12,",
  ),
  fc.double().map(String),
  fc.integer().map(String),
  // Around the digit count where digits stop being read exactly one by one
  // (from 17 digits on, about a quarter of the integers come out one unit off).
  digits(16, 18),
  digits(16, 24),
  // The same for a plain decimal.
  fc.tuple(digits(13, 18), fc.nat()).map(([d, at]) => {
    const point = at % (d.length + 2);
    return point > d.length ? d : `${d.slice(0, point)}.${d.slice(point)}`;
  }),
  fc
    .tuple(fc.constantFrom(" ", "\t", "\u00a0", "\ufeff", "\u2028", "  ", "+", "-", "0", "x"), plainNumber)
    .map(([before, n]) => before + n),
  fc.tuple(plainNumber, fc.constantFrom(" ", "\t", "x", ".", "e", "E+", "5", "\u00a0")).map(([n, after]) => n + after),
);

/** Anything, now and then beyond ASCII: the host's text can hold any character, U+FFFD for bytes that were not UTF-8. */
const junk = fc.oneof(
  { weight: 3, arbitrary: fc.string({ maxLength: 5 }) },
  { weight: 1, arbitrary: fc.string({ unit: "binary", maxLength: 5 }) },
  { weight: 1, arbitrary: fc.constantFrom("\ufffd", "\u00b0", "é", "\u3000") },
);

const hemisphere = (a: string, b: string) => fc.constantFrom(a, b, a.toLowerCase(), "", "X", ` ${a}`);

const time = fc.oneof(
  { weight: 4, arbitrary: fc.tuple(digits(6, 6), fc.constantFrom("", ".00", ".5", ".123")).map(([d, f]) => d + f) },
  { weight: 1, arbitrary: fc.constantFrom("", "12351", "1235xx", " 123519", "123519 ", "12:35:19") },
);

const date = fc.oneof(
  { weight: 4, arbitrary: digits(6, 6) },
  {
    weight: 2,
    arbitrary: fc.constantFrom(
      "",
      "15032x",
      "1503",
      "150324 ",
      " 150324",
      "1503245",
      "15o324",
      "+15032",
      "1.0324",
      "15-324",
      "１50324",
      "1503 4",
      "15032",
    ),
  },
);

const talker = fc.constantFrom("GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI", "HC", "XX");

// ---- sentences ----------------------------------------------------------------

/** Sentence fields, sometimes cut short so that the field-count rules are met and missed. */
function sentence(parts: fc.Arbitrary<string[]>): fc.Arbitrary<string> {
  return fc
    .tuple(parts, fc.nat({ max: 9 }), fc.nat({ max: 30 }))
    .map(([fields, chance, keep]) => (chance === 0 ? fields.slice(0, 1 + (keep % fields.length)) : fields).join(","));
}

/** A receiver's used PRNs in a fixed order: successive sets often differ by their last PRN only (11 and 12 of them: the text of one starts the text of the other). */
const USED_ORDER = ["11", "14", "17", "19", "13", "21", "30", "01", "02", "03", "08", "05"];

/** Every kind of line the decoder reads, its number fields drawn from `n`. */
function lineKinds(n: fc.Arbitrary<string>) {
  const gga = sentence(
    fc
      .tuple(talker, time, n, hemisphere("N", "S"), n, hemisphere("E", "W"), fc.oneof(digits(1, 1), n), fc.oneof(digits(2, 2), n), n, n, n)
      .map(([t, tm, lat, ns, lon, ew, q, used, hdop, alt, geoid]) => [
        `${t}GGA`,
        tm,
        lat,
        ns,
        lon,
        ew,
        q,
        used,
        hdop,
        alt,
        "M",
        geoid,
        "M",
        "",
        "",
      ]),
  );

  const rmc = sentence(
    fc
      .tuple(
        talker,
        time,
        fc.constantFrom("A", "V", "v", ""),
        n,
        hemisphere("N", "S"),
        n,
        hemisphere("E", "W"),
        n,
        n,
        date,
        n,
        fc.constantFrom("E", "W", ""),
      )
      .map(([t, tm, status, lat, ns, lon, ew, sog, cog, d, mv, mvd]) => [
        `${t}RMC`,
        tm,
        status,
        lat,
        ns,
        lon,
        ew,
        sog,
        cog,
        d,
        mv,
        mvd,
        "A",
      ]),
  );

  const vtg = sentence(
    fc.tuple(talker, n, n, n, n).map(([t, cog, cogm, sog, kmh]) => [`${t}VTG`, cog, "T", cogm, "M", sog, "N", kmh, "K", "A"]),
  );

  const hdt = sentence(fc.tuple(talker, n).map(([t, h]) => [`${t}HDT`, h, "T"]));
  const hdg = sentence(
    fc.tuple(talker, n, n, fc.constantFrom("E", "W", "e", "w", "", "X", " E")).map(([t, h, v, dir]) => [`${t}HDG`, h, "", "", v, dir]),
  );
  const hdm = sentence(fc.tuple(talker, n).map(([t, h]) => [`${t}HDM`, h, "M"]));

  const pfec = fc.oneof(
    sentence(
      fc
        .tuple(
          fc.oneof(
            { weight: 6, arbitrary: fc.constant("PFEC") },
            { weight: 1, arbitrary: fc.constantFrom("PFEX", "PFE", "PFECA", "GPFEC", "pfec") },
          ),
          n,
          n,
          n,
        )
        .map(([a, h, p, r]) => [a, "GPatt", h, p, r]),
    ),
    sentence(fc.tuple(fc.constantFrom("GPhve", "GPatt", "GPxxx", "gpatt"), n).map(([kind, v]) => ["PFEC", kind, v, "A"])),
  );

  const xdrGroup = fc.tuple(
    fc.constantFrom("A", "D", ""),
    n,
    fc.constantFrom("D", "M", "S"),
    fc.constantFrom("ROLL", "PTCH", "HEAVE", "WHGT", "WPER", "roll", "YAW", ""),
  );
  const xdr = sentence(
    fc.tuple(talker, fc.array(xdrGroup, { minLength: 1, maxLength: 3 })).map(([t, groups]) => [`${t}XDR`, ...groups.flat()]),
  );

  const rot = fc.oneof(
    sentence(fc.tuple(talker, n, fc.constantFrom("A", "V", "", "a")).map(([t, r, s]) => [`${t}ROT`, r, s])),
    fc.tuple(talker, n).map(([t, r]) => `${t}ROT,${r}`),
  );

  const mda = sentence(fc.tuple(talker, n, n, n).map(([t, inhg, bar, temp]) => [`${t}MDA`, inhg, "I", bar, "B", temp, "C", "", "C"]));

  const prn = fc.oneof(
    { weight: 6, arbitrary: fc.constantFrom("01", "02", "03", "05", "08", "13", "21", "30") },
    { weight: 1, arbitrary: fc.constantFrom("", "1", "001", " 3", "x") },
  );

  const satelliteBlock = fc.tuple(prn, n, n, fc.oneof(digits(2, 2), n));

  interface GsvGroup {
    talker: string;
    messages: string[][][];
    signal: string | null;
    total: string | null;
    lostFrom: number | null;
  }

  const gsvParts: fc.Arbitrary<GsvGroup> = fc.record({
    // Few constellations and signals, so that groups of the same key meet often.
    talker: fc.oneof({ weight: 6, arbitrary: fc.constantFrom("GP", "GL", "GB") }, { weight: 1, arbitrary: talker }),
    messages: fc.array(fc.array(satelliteBlock, { maxLength: 4 }), { minLength: 1, maxLength: 3 }),
    signal: fc.oneof(
      { weight: 4, arbitrary: fc.constant(null) },
      { weight: 3, arbitrary: fc.constantFrom("1", "7") },
      { weight: 1, arbitrary: fc.constantFrom("8", "", " 1", "0x1", "x") },
    ),
    total: fc.oneof({ weight: 5, arbitrary: fc.constant(null) }, { weight: 1, arbitrary: n }),
    // Sometimes the group is interrupted: its messages from this one on are lost.
    lostFrom: fc.oneof({ weight: 3, arbitrary: fc.constant(null) }, { weight: 1, arbitrary: fc.nat({ max: 2 }) }),
  });

  /** The sentence bodies of a group, one per message. */
  const render = (g: GsvGroup): string[] =>
    g.messages
      .map((blocks, i) => {
        const fields = [`${g.talker}GSV`, g.total ?? String(g.messages.length), String(i + 1), "12", ...blocks.flat()];
        if (g.signal !== null) fields.push(g.signal);
        return fields.join(",");
      })
      .slice(0, g.lostFrom ?? g.messages.length);

  /** A whole GSV group, one sentence per message, for one constellation and signal. */
  const gsvGroup = gsvParts.map(render);

  /**
   * A group sent again and again, as receivers do every second, each time
   * with one small change (a PRN, a value, a satellite gone) or none.
   */
  const gsvEpochs = fc
    .tuple(gsvParts, fc.array(fc.tuple(fc.nat({ max: 4 }), fc.nat(), prn, n), { minLength: 1, maxLength: 4 }))
    .map(([group, edits]) => {
      const bodies = render(group);
      let current = group;
      for (const [kind, at, newPrn, value] of edits) {
        const messages = current.messages.map((blocks) => blocks.map((b) => [...b]));
        const blocks = messages[at % messages.length];
        if (blocks.length > 0) {
          const block = blocks[at % blocks.length];
          if (kind === 3) blocks.splice(at % blocks.length, 1);
          else if (kind < 3) block[kind === 0 ? 0 : kind === 1 ? 1 : 3] = kind === 0 ? newPrn : value;
        }
        current = { ...current, messages, lostFrom: null };
        bodies.push(...render(current));
      }
      return bodies;
    });

  /** The used PRNs first and empty fields after them, as receivers send them; sometimes anywhere. */
  const usedPrnFields = fc.oneof(
    fc.oneof(fc.nat({ max: 12 }), fc.constantFrom(11, 12)).map((k) => USED_ORDER.map((p, i) => (i < k ? p : ""))),
    fc.array(prn, { maxLength: 12 }).map((p) => [...p, ...Array<string>(12 - p.length).fill("")]),
    fc.array(prn, { minLength: 12, maxLength: 12 }),
  );

  const gsa = sentence(
    fc
      .tuple(
        fc.oneof({ weight: 6, arbitrary: fc.constantFrom("GP", "GN", "GL", "GB") }, { weight: 1, arbitrary: talker }),
        usedPrnFields,
        n,
        fc.oneof(
          { weight: 2, arbitrary: fc.constant(null) },
          { weight: 1, arbitrary: fc.constantFrom("1", "2", "3", "4", "5", "6", "7", "0", " 4", "") },
        ),
      )
      .map(([t, prns, dop, system]) => {
        const fields = [`${t}GSA`, "A", "3", ...prns, dop, "1.0", "2.1"];
        if (system !== null) fields.push(system);
        return fields;
      }),
  );

  /** GSA sentences of one constellation whose used set gains or loses its last PRNs from one to the next. */
  const gsaEpochs = fc
    .tuple(fc.constantFrom("GP", "GL", "GB"), fc.array(fc.constantFrom(10, 11, 12), { minLength: 2, maxLength: 4 }))
    .map(([t, counts]) =>
      counts.map((k) => [`${t}GSA`, "A", "3", ...USED_ORDER.map((p, i) => (i < k ? p : "")), "1.5", "1.0", "2.1"].join(",")),
    );

  const statusValue = fc.oneof(n, fc.constantFrom("1", "0", "true", "No", "stale", "maybe", "0x1000,", "250", "6002"));
  const statusLine = fc
    .tuple(
      fc.constantFrom("INFO", "STORAGE_STATUS", "N2K_STATUS", "CONFIG"),
      fc.array(
        fc.tuple(
          fc.constantFrom("fw", "log_used", "log_free", "depth_valid", "depth_cm", "engine_rpm_valid", "engine_rpm_x4", "=x", "k"),
          statusValue,
        ),
        { maxLength: 5 },
      ),
      fc.constantFrom(" ", "  ", "\t", " \t "),
    )
    .map(([kind, pairs, gap]) => ["SL", kind, ...pairs.map(([k, v]) => `${k}=${v}`)].join(gap));

  return { gga, rmc, vtg, hdt, hdg, hdm, pfec, xdr, rot, mda, gsvGroup, gsvEpochs, gsa, gsaEpochs, statusLine };
}

// ---- damage -------------------------------------------------------------------

/** A sentence body with its checksum, then perhaps damaged the way a noisy link or a bad receiver would. */
const damaged = (body: string) =>
  fc.tuple(fc.nat({ max: 20 }), fc.nat(), fc.string({ maxLength: 2 })).map(([kind, at, text]) => {
    const line = withChecksum(body);
    const i = at % (line.length + 1);
    switch (kind) {
      case 0:
        return line.slice(0, -1) + (line.endsWith("0") ? "1" : "0"); // wrong checksum
      case 1:
        return line.slice(0, i) + text + line.slice(i); // characters inserted, checksum unchanged
      case 2:
        return line.slice(0, i); // cut short
      case 3:
        return withChecksum(body.slice(0, i) + " " + body.slice(i)); // a blank, checksum made to match
      case 4:
        return line.toLowerCase();
      case 5:
        return `$${body}`; // no checksum
      case 6:
        return `${line}${text}`; // text after the checksum
      case 7:
        return `${text}${line}`;
      case 8:
        return `${line.slice(0, -1)}G`; // one checksum digit: right only for a sum under 16
      default:
        return line;
    }
  });

const lineBreak = fc.oneof(
  { weight: 8, arbitrary: fc.constant("\r\n") },
  { weight: 1, arbitrary: fc.constantFrom("\n", "\r", "\n\r", "", "\r\n\r\n", " \r\n", "\r\r\n") },
);

type Weighted = { weight: number; arbitrary: fc.Arbitrary<string[]> };

/** Lines of one checksummed sentence, perhaps damaged. */
const one = (body: fc.Arbitrary<string>, weight: number): Weighted => ({ weight, arbitrary: body.chain(damaged).map((l) => [l]) });

/** A stream of up to 40 pieces (a line, or the lines of a GSV group), each line with its break. */
function streamOf(...pieces: Weighted[]): fc.Arbitrary<string> {
  return fc
    .array(fc.tuple(fc.oneof(...pieces), fc.array(lineBreak, { minLength: 3, maxLength: 3 })), { maxLength: 40, size: "max" })
    .map((groups) => groups.map(([lines, breaks]) => lines.map((l, i) => l + breaks[i % 3]).join("")).join(""));
}

const captureLine: Weighted = { weight: 4, arbitrary: fc.constantFrom(...captureLines).map((l) => [l]) };

function everything(n: fc.Arbitrary<string>): Weighted[] {
  const k = lineKinds(n);
  return [
    ...[k.gga, k.rmc, k.vtg, k.hdt, k.hdg, k.hdm, k.pfec, k.xdr, k.rot, k.mda, k.gsa].map((body) => one(body, 1)),
    { weight: 3, arbitrary: k.gsvGroup.chain((bodies) => fc.tuple(...bodies.map(damaged))) },
    { weight: 2, arbitrary: k.statusLine.map((l) => [l]) },
    captureLine,
    { weight: 1, arbitrary: fc.oneof(fc.string({ maxLength: 40 }), fc.string({ unit: "binary", maxLength: 40 })).map((l) => [l]) },
  ];
}

/** Numbers as receivers send them, with now and then one at the edge of the readers. */
const usualNumber = fc.oneof(
  { weight: 8, arbitrary: plainNumber },
  { weight: 4, arbitrary: trickyNumber },
  { weight: 1, arbitrary: fc.constant("") },
  { weight: 1, arbitrary: junk },
);
const edgeNumber = fc.oneof({ weight: 1, arbitrary: plainNumber }, { weight: 4, arbitrary: trickyNumber });

// Each run draws one mix: everything at once, or a mix that makes one part
// of the decoder meet its rare cases often.
const headingKinds = lineKinds(usualNumber);
// Satellite values from a small set, so that groups differing only by their PRNs occur.
const satelliteKinds = lineKinds(
  fc.oneof({ weight: 3, arbitrary: fc.constantFrom("10", "45", "090", "30", "") }, { weight: 1, arbitrary: usualNumber }),
);
const stream = fc.oneof(
  { weight: 4, arbitrary: streamOf(...everything(usualNumber)) },
  // Numbers at the edges of the readers and of their fast paths, in every field.
  { weight: 3, arbitrary: streamOf(...everything(edgeNumber)) },
  // Heading precedence and the attitude window: HDT, which settles the source for good, is rare.
  {
    weight: 1,
    arbitrary: streamOf(
      one(headingKinds.pfec, 20),
      one(headingKinds.hdg, 20),
      one(headingKinds.hdm, 10),
      one(headingKinds.xdr, 5),
      one(headingKinds.hdt, 1),
    ),
  },
  // Satellites: GSV groups, interrupted or not, and GSA sets.
  {
    weight: 1,
    arbitrary: streamOf(
      { weight: 2, arbitrary: satelliteKinds.gsvGroup.chain((bodies) => fc.tuple(...bodies.map(damaged))) },
      { weight: 2, arbitrary: satelliteKinds.gsvEpochs.map((bodies) => bodies.map(withChecksum)) },
      one(satelliteKinds.gsa, 2),
      { weight: 1, arbitrary: satelliteKinds.gsaEpochs.map((bodies) => bodies.map(withChecksum)) },
      captureLine,
    ),
  },
  // Line assembly: text thick with line breaks and blanks.
  {
    weight: 1,
    arbitrary: streamOf(
      { weight: 2, arbitrary: fc.string({ unit: fc.constantFrom("\r", "\n", " ", "\t", "a", "$"), maxLength: 12 }).map((l) => [l]) },
      // Around the length past which the text without a line break is cut.
      {
        weight: 1,
        arbitrary: fc.oneof(fc.constantFrom(8192, 8193), fc.integer({ min: 2040, max: 8200 })).map((length) => ["x".repeat(length)]),
      },
      captureLine,
      one(headingKinds.hdt, 1),
    ),
  },
);

// ---- comparison ---------------------------------------------------------------

function describeValue(v: unknown): string {
  return Object.is(v, -0) ? "-0" : JSON.stringify(v);
}

/** Path and values of the first difference, Object.is for plain values (so 0 and -0 differ); null when equal. */
function firstDifference(a: unknown, b: unknown, path: string): string | null {
  if (Object.is(a, b)) return null;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) {
    return `${path}: decoder ${describeValue(a)}, reference ${describeValue(b)}`;
  }
  if (Array.isArray(a) !== Array.isArray(b)) return `${path}: decoder ${describeValue(a)}, reference ${describeValue(b)}`;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    const d = firstDifference((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key], `${path}.${key}`);
    if (d !== null) return d;
  }
  return null;
}

function chunksOf(text: string, cuts: number[]): string[] {
  const at = [...new Set(cuts.map((c) => c % (text.length + 1)))].sort((x, y) => x - y);
  const chunks: string[] = [];
  let from = 0;
  for (const c of at) {
    if (c > from) chunks.push(text.slice(from, c));
    from = Math.max(from, c);
  }
  chunks.push(text.slice(from));
  return chunks;
}

/** Feeds both decoders chunk by chunk, the clock moving by `steps[i]` ms before chunk i; the first difference, or null. */
export function compareOnChunks(chunks: readonly string[], steps: readonly number[]): string | null {
  let clock = 1_000_000;
  const now = () => clock;
  const decoder = new TelemetryDecoder({ now });
  const reference = new ReferenceDecoder(now);
  for (let i = 0; i < chunks.length; i++) {
    clock += steps.length > 0 ? steps[i % steps.length] : 300;
    const got = decoder.pushText(chunks[i]);
    const want = reference.pushText(chunks[i]);
    const d =
      firstDifference(got.lines, want.lines, "lines") ??
      firstDifference(got.updated, want.updated, "updated") ??
      firstDifference(decoder.buffer, reference.buffer, "buffer") ??
      firstDifference(decoder.telemetry, reference.telemetry, "telemetry");
    if (d !== null) return `after chunk ${i}: ${d}`;
  }
  return null;
}

describe("decoder against the plain reference decoder", () => {
  it(
    "agrees field by field after every chunk of random mixed streams",
    () => {
      fc.assert(
        fc.property(
          stream,
          fc.array(fc.nat(), { maxLength: 40 }),
          fc.array(fc.oneof(fc.constantFrom(0, 500, 750, 1000, 1500), fc.integer({ min: 0, max: 1600 })), { maxLength: 8 }),
          (text, cuts, steps) => {
            const chunks = chunksOf(text, cuts);
            const d = compareOnChunks(chunks, steps);
            if (d !== null) {
              throw new Error(`${d}\nseed ${SEED}\nclock steps ${JSON.stringify(steps)}\nchunks ${JSON.stringify(chunks)}`);
            }
          },
        ),
        { seed: SEED, numRuns: RUNS },
      );
    },
    30_000 + 100 * RUNS,
  );

  it("reads every number field as the reference does, alone and in place in a sentence", () => {
    const field = fc.oneof(plainNumber, trickyNumber, junk);
    fc.assert(
      fc.property(field, fc.string({ maxLength: 3 }), (text, around) => {
        // In a sentence a field holds no comma: the text up to its first one.
        const inField = text.split(",")[0];
        const rest = around.replaceAll(",", "");
        const sentence = `${rest},${inField},${rest}`;
        const inPlace = new SentenceFields().read(sentence, 0, sentence.length);
        const got = [parseIntField(text), inPlace.int(1), parseFloatField(text), inPlace.float(1)];
        const want = [refInt(text), refInt(inField), refFloat(text), refFloat(inField)];
        const d = firstDifference(got, want, "[int, int in place, float, float in place]");
        if (d !== null) throw new Error(`${JSON.stringify(text)}: ${d}`);
      }),
      { seed: SEED, numRuns: 20 * RUNS },
    );
  });

  // Receivers send most satellite sentences again unchanged, which the
  // decoder reads once and applies again: here a few groups' sentences (two
  // signals, changed and unchanged values, a damaged copy) come back in any
  // order, inside their groups and out of them.
  it("agrees when the same satellite sentences come again, in any order", () => {
    const pool = [
      withChecksum("GPGSV,2,1,05,02,18,313,28,10,25,049,31,12,06,162,,15,46,094,38,1"),
      withChecksum("GPGSV,2,2,05,24,60,270,41,1"),
      withChecksum("GPGSV,2,2,05,24,60,270,42,1"),
      withChecksum("GPGSV,2,1,05,02,18,313,29,10,25,049,31,12,06,162,,15,46,094,38,7"),
      withChecksum("GPGSV,2,2,05,24,60,270,40,7"),
      withChecksum("GPGSV,1,1,02,02,18,313,28,24,60,270,41"),
      withChecksum("GLGSV,1,1,01,65,33,120,30,1"),
      withChecksum("GPGSV,2,1,05,02,18,313,28,10,25,049,31,12,06,162,,15,46,094,38,1").replace("313", "314"),
      withChecksum("GNGSA,A,3,02,10,24,,,,,,,,,,1.2,0.7,0.9,1"),
    ];
    fc.assert(
      fc.property(
        fc.array(fc.nat(pool.length - 1), { minLength: 1, maxLength: 60 }),
        fc.array(fc.nat(), { maxLength: 20 }),
        (picks, cuts) => {
          const chunks = chunksOf(picks.map((i) => pool[i] + "\r\n").join(""), cuts);
          const d = compareOnChunks(chunks, []);
          if (d !== null) throw new Error(`${d}\nchunks ${JSON.stringify(chunks)}`);
        },
      ),
      { seed: SEED, numRuns: RUNS },
    );
  });

  it.each([61, 1024])(
    "agrees on the whole captures cut into chunks of %i characters",
    (size) => {
      const text = captureLines.join("\r\n") + "\r\n";
      {
        const chunks: string[] = [];
        for (let i = 0; i < text.length; i += size) chunks.push(text.slice(i, i + size));
        const d = compareOnChunks(chunks, [size * 7]);
        if (d !== null) throw new Error(`chunk size ${size}, ${d}`);
      }
    },
    60_000,
  );
});
