import { describe, expect, it } from "vitest";
import {
  TelemetryDecoder,
  constellationFromTalker,
  defaultTelemetry,
  formatRmcDate,
  formatUtcTime,
  nmeaChecksum,
  normalizeDegrees,
  parseBoolWord,
  parseFloatField,
  parseIntField,
  parseNmeaCoordinate,
} from "./telemetry";

/** A sentence with its correct checksum. */
function nmea(body: string): string {
  return `$${body}*${nmeaChecksum(body).toString(16).toUpperCase().padStart(2, "0")}`;
}

function decoderAt(start = 1_000_000) {
  const clock = { now: start };
  const decoder = new TelemetryDecoder({ now: () => clock.now });
  const feed = (...lines: string[]) => decoder.pushText(lines.map((l) => l + "\r\n").join(""));
  return { decoder, clock, feed };
}

describe("line assembly", () => {
  it("decodes a sentence split across chunks only when its line break arrives", () => {
    const { decoder } = decoderAt();
    const line = nmea("GPHDT,123.4,T");
    expect(decoder.pushText(line.slice(0, 7))).toEqual({ lines: [], updated: false });
    expect(decoder.pushText(line.slice(7))).toEqual({ lines: [], updated: false });
    expect(decoder.telemetry.attitude.heading).toBeNull();
    expect(decoder.pushText("\r\n")).toEqual({ lines: [line], updated: true });
    expect(decoder.telemetry.attitude).toMatchObject({ heading: 123.4, headingSource: "GNSS" });
  });

  it.each([
    ["CR LF", "\r\n"],
    ["LF CR", "\n\r"],
    ["CR", "\r"],
    ["LF", "\n"],
  ])("%s ends a line", (_name, brk) => {
    const { decoder } = decoderAt();
    expect(decoder.pushText(`  one ${brk}two${brk}`).lines).toEqual(["one", "two"]);
    expect(decoder.buffer).toBe("");
  });

  it("gives one line for a CR at the end of a chunk and an LF at the start of the next", () => {
    const { decoder } = decoderAt();
    expect(decoder.pushText("INFO\r").lines).toEqual(["INFO"]);
    expect(decoder.pushText("\nOK\n").lines).toEqual(["OK"]);
  });

  it("drops empty and blank lines but returns every other line, NMEA or not", () => {
    const { decoder } = decoderAt();
    expect(decoder.pushText("\n\n   \r\nhello world\n\r\n$GPXXX\n").lines).toEqual(["hello world", "$GPXXX"]);
  });

  it.each([
    [8192, 8192],
    [8193, 2048],
    [9000, 2048],
  ])("%i characters without a line break leave a buffer of %i", (length, kept) => {
    const { decoder } = decoderAt();
    const text = Array.from({ length }, (_, i) => String.fromCharCode(65 + (i % 26))).join("");
    decoder.pushText(text);
    expect(decoder.buffer).toBe(text.slice(length - kept));
  });

  it("keeps the bound when the overflow comes in many chunks", () => {
    const { decoder } = decoderAt();
    for (let i = 0; i < 20; i++) {
      decoder.pushText("x".repeat(1000));
      expect(decoder.buffer.length).toBeLessThanOrEqual(8192);
    }
  });
});

describe("checksums", () => {
  const body = "GPHDT,45.0,T";
  const sum = nmeaChecksum(body);
  const hex = sum.toString(16).padStart(2, "0");
  it.each([
    ["upper-case digits", `$${body}*${hex.toUpperCase()}`, true],
    ["lower-case digits", `$${body}*${hex.toLowerCase()}`, true],
    ["text after the two digits", `$${body}*${hex}XYZ`, true],
    ["one digit changed", `$${body}*${((sum ^ 1) & 0xff).toString(16).padStart(2, "0")}`, false],
    ["no checksum", `$${body}`, false],
    ["a single digit after *", `$${body}*${hex[0]}`, false],
    ["no hexadecimal digit after *", `$${body}*G${hex[0]}`, false],
    ["no leading $", `${body}*${hex}`, false],
  ])("%s: accepted = %s", (_name, line, accepted) => {
    const { decoder } = decoderAt();
    expect(decoder.handleLine(line)).toBe(accepted);
  });

  it("reads only the leading hexadecimal digits of the two characters", () => {
    // "4G" reads as 4: a body whose XOR is 4 passes with those two characters.
    const { decoder } = decoderAt();
    const body4 = "GPHDT,1" + String.fromCharCode(nmeaChecksum("GPHDT,1") ^ 4);
    expect(nmeaChecksum(body4)).toBe(4);
    expect(decoder.handleLine(`$${body4}*4G`)).toBe(true);
  });
});

describe("field readers", () => {
  it.each([
    [undefined, null],
    ["", null],
    ["12", 12],
    [" 12.7 ", 12],
    ["-5", -5],
    ["+7", 7],
    ["42,", 42],
    ["0x1000", 4096],
    ["0X1f", 31],
    ["0x", null],
    ["abc", null],
    ["-0", 0],
    ["9".repeat(400), null],
  ])("parseIntField(%j) = %j", (input, expected) => {
    expect(parseIntField(input)).toBe(expected);
  });

  it.each([
    [undefined, null],
    ["", null],
    ["1.5", 1.5],
    ["-2.25e2x", -225],
    ["+1.5", 1.5],
    ["12abc", 12],
    ["12 ", 12],
    [".5", 0.5],
    ["abc", null],
    ["Infinity", null],
    ["1e999", null],
    [" 12", null],
    ["\t12", null],
    ["\u00a012", null],
    ["\ufeff12", null],
    ["+ 12", null],
  ])("parseFloatField(%j) = %j", (input, expected) => {
    expect(parseFloatField(input)).toBe(expected);
  });

  it("a number field that starts with a blank has no number, in sentences split or read in place", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"), nmea("GPHDT,10.0,T"));
    feed(nmea("GPGGA,123519, 4900.000,N,01131.000,E,1,08, 1.5,\t600,M,,M,,"), nmea("GPHDT, 20.0,T"));
    expect(decoder.telemetry.gnss).toMatchObject({ precision: 0.9, altitude: 545.4 });
    expect(decoder.telemetry.gnss.lat).toBeCloseTo(48.1173, 6);
    expect(decoder.telemetry.attitude.heading).toBe(10);
    feed(nmea("GPGSV,1,1,01,05, 45,090, 30"));
    expect(decoder.telemetry.gnss.satellites).toMatchObject([{ id: "05", elevation: 0, azimuth: 90, snr: 0 }]);
  });

  it("reads plain decimals to the very double parseFloat gives, either side of the digit-count bound", () => {
    const inputs = [
      "0.3",
      "4552.65403",
      "17030.00668",
      "0.000000000000001",
      "5.",
      "00.10",
      "1.2.3",
      "123456789012345",
      "12345678.9012345",
      "1234567890123456",
      "9007199254740993",
      "0.1234567890123456789",
    ];
    for (const input of inputs) expect([input, parseFloatField(input)]).toEqual([input, parseFloat(input)]);
  });

  it.each([
    ["1", true],
    ["TRUE", true],
    [" Yes ", true],
    ["on", true],
    ["active", true],
    ["Running", true],
    ["0", false],
    ["false", false],
    ["NO", false],
    ["off", false],
    ["inactive", false],
    ["stale", false],
    ["maybe", null],
    ["", null],
    [undefined, null],
  ])("parseBoolWord(%j) = %j", (input, expected) => {
    expect(parseBoolWord(input)).toBe(expected);
  });

  it.each([
    [0, 0],
    [360, 0],
    [365, 5],
    [-10, 350],
    [-360, 0],
    [720.5, 0.5],
    [244.67, 244.67],
    [-1e-20, 0],
  ])("normalizeDegrees(%d) = %d", (input, expected) => {
    expect(normalizeDegrees(input)).toBeCloseTo(expected, 12);
    expect(normalizeDegrees(input)).toBeGreaterThanOrEqual(0);
    expect(normalizeDegrees(input)).toBeLessThan(360);
  });

  it.each([
    ["4807.038", "N", 48.1173],
    ["4807.038", "S", -48.1173],
    ["4807.038", "s", 48.1173],
    ["01131.000", "E", 11.516667],
    ["01131.000", "W", -11.516667],
    ["4807.038", "", null],
    ["", "N", null],
    ["abc", "N", null],
  ])("parseNmeaCoordinate(%j, %j) = %j", (value, hemi, expected) => {
    const r = parseNmeaCoordinate(value, hemi);
    if (expected === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(expected, 6);
  });

  it.each([
    ["123519.00", "12:35:19.00"],
    ["123519", "12:35:19"],
    ["12351", null],
    [undefined, null],
  ])("formatUtcTime(%j) = %j", (input, expected) => {
    expect(formatUtcTime(input)).toBe(expected);
  });

  it.each([
    ["150324", "2024-03-15"],
    ["150385", "1985-03-15"],
    ["010170", "1970-01-01"],
    ["311269", "2069-12-31"],
    ["1503", null],
    ["1503xx", null],
    ["15032x", null],
    ["1503 4", null],
    ["1503+4", null],
    ["150324 ", null],
    [" 15032", null],
    ["1503245", null],
    ["1.0324", null],
    [undefined, null],
  ])("formatRmcDate(%j) = %j", (input, expected) => {
    expect(formatRmcDate(input)).toBe(expected);
  });

  it.each([
    ["GPGSV", "GPS"],
    ["GLGSV", "GLONASS"],
    ["GAGSV", "Galileo"],
    ["GBGSV", "BeiDou"],
    ["BDGSV", "BeiDou"],
    ["GQGSV", "QZSS"],
    ["GIGSV", "NavIC"],
    ["GNGSV", null],
    ["QZGSV", null],
  ])("constellationFromTalker(%j) = %j", (address, expected) => {
    expect(constellationFromTalker(address)).toBe(expected);
  });
});

describe("position, fix and time", () => {
  const gga = (quality: string, time = "123519.00") => nmea(`GPGGA,${time},4807.038,N,01131.000,E,${quality},08,0.9,545.4,M,46.9,M,,`);

  it.each([
    ["0", "Aucun"],
    ["1", "GNSS"],
    ["2", "DGNSS"],
    ["3", "PPS"],
    ["4", "RTK fixé"],
    ["5", "RTK flottant"],
    ["6", "Estimé"],
    ["7", "Manuel"],
    ["8", "Simulation"],
  ])("GGA quality %s gives %s", (q, label) => {
    const { decoder, feed } = decoderAt();
    feed(gga(q));
    expect(decoder.telemetry.gnss.fix).toBe(label);
  });

  it("GGA fills position, HDOP, altitude, satellites used and the first time", () => {
    const { decoder, feed } = decoderAt();
    feed(gga("4"));
    const g = decoder.telemetry.gnss;
    expect(g.lat).toBeCloseTo(48.1173, 6);
    expect(g.lon).toBeCloseTo(11.516667, 6);
    expect([g.precision, g.altitude, g.satellitesUsed]).toEqual([0.9, 545.4, 8]);
    expect(decoder.telemetry.gpsTimeUtc).toBe("12:35:19.00");
    feed(gga("4", "123520.00"));
    expect(decoder.telemetry.gpsTimeUtc).toBe("12:35:19.00"); // GGA sets the time only once
  });

  it.each([["9"], [""], ["x"]])("GGA quality %j keeps the previous label", (q) => {
    const { decoder, feed } = decoderAt();
    feed(gga("4"), gga(q));
    expect(decoder.telemetry.gnss.fix).toBe("RTK fixé");
  });

  it("an unreadable field leaves only its own value unchanged", () => {
    const { decoder, feed } = decoderAt();
    feed(gga("1"), nmea("GPGGA,123520.00,4807.038,N,01131.000,E,1,09,,,M,46.9,M,,"));
    expect(decoder.telemetry.gnss).toMatchObject({ precision: 0.9, altitude: 545.4, satellitesUsed: 9 });
  });

  it("ignores sentences with too few fields", () => {
    const { decoder, feed } = decoderAt();
    expect(feed(nmea("GPGGA,123519,4807.038,N,01131.000,E,1")).updated).toBe(false);
    expect(feed(nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4")).updated).toBe(false);
    expect(feed(nmea("GPVTG,054.7,T,034.4,M")).updated).toBe(false);
    expect(decoder.telemetry).toEqual(defaultTelemetry);
  });

  it.each([
    ["Aucun", "V", "Invalide"],
    ["GNSS", "V", "GNSS"],
    ["Aucun", "A", "Aucun"],
  ])("RMC status on fix %s with status %s gives %s", (before, status, after) => {
    const { decoder, feed } = decoderAt();
    if (before === "GNSS") feed(gga("1"));
    feed(nmea(`GPRMC,123519,${status},4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W`));
    expect(decoder.telemetry.gnss.fix).toBe(after);
  });

  it.each([
    ["with a date", "123519.50", "150324", "2024-03-15 12:35:19.50 UTC"],
    ["with an old date", "123519", "150385", "1985-03-15 12:35:19 UTC"],
    ["without a date", "123519", "", "12:35:19"],
    ["with a date that is not six digits", "123519", "15032x", "12:35:19"],
    ["without a time", "", "150324", "07:00:00"],
  ])("RMC time %s", (_name, time, date, expected) => {
    const { decoder, feed } = decoderAt();
    feed(gga("1", "070000"));
    feed(nmea(`GPRMC,${time},A,4807.038,N,01131.000,E,022.4,084.4,${date},003.1,W`));
    expect(decoder.telemetry.gpsTimeUtc).toBe(expected);
    expect(decoder.telemetry.gnss).toMatchObject({ sog: 22.4, cog: 84.4 });
  });

  it.each([
    ["both", "054.7,T,034.4,M,005.5,N,010.2,K", { cog: 54.7, sog: 5.5 }],
    ["course only", "054.7,T,034.4,M,,N,,K", { cog: 54.7, sog: 1 }],
    ["speed only", ",T,,M,005.5,N,010.2,K", { cog: 2, sog: 5.5 }],
  ])("VTG with %s", (_name, fields, expected) => {
    const { decoder, feed } = decoderAt();
    feed(nmea("GPRMC,123519,A,4807.038,N,01131.000,E,1,2,230394,,"));
    expect(feed(nmea(`GPVTG,${fields}`)).updated).toBe(true);
    expect(decoder.telemetry.gnss).toMatchObject(expected);
  });

  it("VTG with neither course nor speed changes nothing", () => {
    const { feed } = decoderAt();
    expect(feed(nmea("GPVTG,,T,,M,,N,,K,N")).updated).toBe(false);
  });

  it("any talker is accepted, a short address is not", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("GAGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,,M,,"));
    expect(decoder.telemetry.gnss.fix).toBe("DGNSS");
    expect(feed(nmea("GGA,123519,4807.038,N,01131.000,E,4,08,0.9,545.4,M,,M,,")).updated).toBe(false);
  });
});

describe("heading precedence", () => {
  const HDT = (h: number) => nmea(`GPHDT,${h},T`);
  const HDG = (h: number, v = "", dir = "") => nmea(`HCHDG,${h},,,${v},${dir}`);
  const HDM = (h: number) => nmea(`HCHDM,${h},M`);
  const ATT = (h: number | "", pitch = 1, roll = 2) => nmea(`PFEC,GPatt,${h},${pitch},${roll}`);

  type Step = [atMs: number, line: string, heading: number | null, source: string];
  it.each<[string, Step[]]>([
    [
      "HDT wins for good",
      [
        [0, HDT(10), 10, "GNSS"],
        [100, HDG(20, "2.0", "E"), 10, "GNSS"],
        [200, HDM(30), 10, "GNSS"],
        [300, ATT(40), 10, "GNSS"],
        [60_000, HDG(20, "2.0", "E"), 10, "GNSS"],
        [60_100, HDT(11), 11, "GNSS"],
      ],
    ],
    [
      "a corrected compass waits 1500 ms after the last attitude heading",
      [
        [0, ATT(100), 100, "Attitude"],
        [1000, HDG(50, "2.0", "E"), 100, "Attitude"],
        [1500, HDG(50, "2.0", "E"), 100, "Attitude"],
        [1600, HDG(50, "2.0", "E"), 52, "Compas vrai"],
      ],
    ],
    [
      "each attitude heading restarts the window",
      [
        [0, ATT(100), 100, "Attitude"],
        [1400, ATT(101), 101, "Attitude"],
        [2000, HDG(50, "2.0", "W"), 101, "Attitude"],
        [3000, HDG(50, "2.0", "W"), 48, "Compas vrai"],
      ],
    ],
    [
      "an attitude heading replaces both compass headings",
      [
        [0, HDM(30), 30, "Compas magnétique"],
        [10, HDG(350, "15", "E"), 5, "Compas vrai"],
        [20, ATT(200), 200, "Attitude"],
      ],
    ],
    [
      "a magnetic heading never replaces a true one",
      [
        [0, HDG(350, "15", "e"), 5, "Compas vrai"],
        [10, HDM(30), 5, "Compas vrai"],
        [20, HDG(30), 5, "Compas vrai"],
        [5000, ATT(90), 90, "Attitude"],
        [60_000, HDM(30), 90, "Attitude"],
      ],
    ],
    [
      "HDG without variation is magnetic",
      [
        [0, HDG(370), 10, "Compas magnétique"],
        [10, HDG(20, "", "E"), 20, "Compas magnétique"],
        [20, HDG(25, "3", "X"), 25, "Compas magnétique"],
        [30, HDM(-30), 330, "Compas magnétique"],
      ],
    ],
    [
      "an attitude sentence without heading keeps heading and source",
      [
        [0, HDM(30), 30, "Compas magnétique"],
        [10, ATT(""), 30, "Compas magnétique"],
      ],
    ],
  ])("%s", (_name, steps) => {
    const { decoder, clock } = decoderAt();
    const start = clock.now;
    for (const [at, line, heading, source] of steps) {
      clock.now = start + at;
      decoder.handleLine(line);
      expect(decoder.telemetry.attitude.heading, `${line} at ${at} ms`).toBeCloseTo(heading!, 9);
      expect(decoder.telemetry.attitude.headingSource, `${line} at ${at} ms`).toBe(source);
    }
  });

  it("the attitude sentence still updates pitch and roll under a GNSS heading", () => {
    const { decoder, feed } = decoderAt();
    feed(HDT(10), ATT(40, -3.5, 7.25));
    expect(decoder.telemetry.attitude).toMatchObject({ heading: 10, headingSource: "GNSS", pitch: -3.5, roll: 7.25 });
  });
});

describe("attitude and weather sentences", () => {
  it.each([
    ["PFEC heave", "PFEC,GPhve,0.35,A", { heave: 0.35 }],
    ["PFEC other", "PFEC,GPtps,1,2", null],
    [
      "XDR groups",
      "YXXDR,A,1.5,D,ROLL,A,-2.5,D,PTCH,D,0.4,M,HEAVE,D,1.2,M,WHGT,T,6.5,S,WPER",
      { roll: 1.5, pitch: -2.5, heave: 0.4, waveHeight: 1.2, wavePeriod: 6.5 },
    ],
    ["XDR later group wins", "YXXDR,A,1.5,D,ROLL,A,2.5,D,ROLL", { roll: 2.5 }],
    ["XDR unknown or lower-case names", "YXXDR,A,1.5,D,roll,A,2.5,D,HEEL,C,20,C,AIRTEMP", null],
    ["XDR empty value", "IIXDR,A,,D,ROLL", null],
    ["XDR group without its name field", "YXXDR,A,1.5,D", null],
    ["ROT valid", "HEROT,-3.2,A", { rateOfTurn: -3.2 }],
    ["ROT without status", "HEROT,4.5", { rateOfTurn: 4.5 }],
    ["ROT invalid", "HEROT,4.5,V", null],
    ["MDA", "WIMDA,29.9,I,1.0132,B,21.5,C", { baro: 1013.2, airTemp: 21.5 }],
    ["MDA pressure only", "WIMDA,,I,0.998,B,,C", { baro: 998 }],
    ["MDA nothing readable", "WIMDA,29.9,I,,B,,C", null],
  ])("%s", (_name, body, expected) => {
    const { decoder, feed } = decoderAt();
    const r = feed(nmea(body));
    expect(r.updated).toBe(expected !== null);
    if (expected) {
      for (const [k, v] of Object.entries(expected)) {
        expect((decoder.telemetry.attitude as unknown as Record<string, number>)[k]).toBeCloseTo(v, 9);
      }
    }
  });

  it("PFEC and XDR overwrite each other's roll, pitch and heave", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("PFEC,GPatt,,1,2"), nmea("YXXDR,A,5,D,ROLL"));
    expect(decoder.telemetry.attitude).toMatchObject({ pitch: 1, roll: 5 });
    feed(nmea("PFEC,GPatt,,3,4"));
    expect(decoder.telemetry.attitude).toMatchObject({ pitch: 3, roll: 4 });
  });
});

describe("satellites", () => {
  const gsv = (talker: string, total: number, num: number, sats: string[][], signal?: string) =>
    nmea([`${talker}GSV`, total, num, 12, ...sats.flat(), ...(signal === undefined ? [] : [signal])].join(","));
  const sat = (prn: string, snr = "40", elev = "45", azim = "180") => [prn, elev, azim, snr];
  const view = (decoder: TelemetryDecoder) =>
    decoder.telemetry.gnss.satellites.map((s) => `${s.constellation}:${s.id}:${s.snr}:${s.isUsed ? "u" : "-"}`);

  it("publishes a group only when its last message arrives, even if the first was missed", () => {
    const { decoder, feed } = decoderAt();
    expect(feed(gsv("GP", 3, 2, [sat("05"), sat("07")])).updated).toBe(false);
    expect(feed(gsv("GP", 3, 3, [sat("09")])).updated).toBe(true);
    expect(view(decoder)).toEqual(["GPS:05:40:u", "GPS:07:40:u", "GPS:09:40:u"]);
  });

  it("message 1 restarts the pending group", () => {
    const { decoder, feed } = decoderAt();
    feed(gsv("GP", 2, 1, [sat("01")]), gsv("GP", 2, 1, [sat("02")]), gsv("GP", 2, 2, [sat("03")]));
    expect(view(decoder)).toEqual(["GPS:02:40:u", "GPS:03:40:u"]);
  });

  it("merges the signals of one constellation, keeping the highest SNR and the first position", () => {
    const { decoder, feed } = decoderAt();
    feed(
      gsv("GP", 1, 1, [sat("10", "30"), sat("12", "25")], "1"),
      gsv("GP", 1, 1, [sat("11", "20"), sat("10", "42"), sat("12", "25", "1", "1")], "8"),
    );
    expect(view(decoder)).toEqual(["GPS:10:42:u", "GPS:12:25:u", "GPS:11:20:u"]);
    expect(decoder.telemetry.gnss.satellites[1]).toMatchObject({ elevation: 45, azimuth: 180 }); // first on a tie
    expect(decoder.telemetry.gnss.constellations).toEqual([{ name: "GPS", visible: 3, used: 3 }]);
  });

  it("reads unreadable numbers as 0, skips empty PRNs and an incomplete last block", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("GLGSV,1,1,04,65,,,,,10,20,30,66,xx,100,31,67,5"));
    expect(decoder.telemetry.gnss.satellites.map((s) => [s.id, s.elevation, s.azimuth, s.snr])).toEqual([
      ["65", 0, 0, 0],
      ["66", 0, 100, 31],
    ]);
  });

  it("an empty signal-id field is no signal id", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("GBGSV,1,1,02,01,29,321,,03,12,292,33,"));
    expect(view(decoder)).toEqual(["BeiDou:01:0:u", "BeiDou:03:33:u"]);
  });

  it.each([
    ["GN talker", "GNGSV,1,1,01,05,10,20,30"],
    ["unreadable message number", "GPGSV,1,x,01,05,10,20,30"],
    ["too few fields", "GPGSV,1,1"],
  ])("ignores a GSV with %s", (_name, body) => {
    const { feed } = decoderAt();
    expect(feed(nmea(body)).updated).toBe(false);
  });

  it("marks satellites used from GSA, per constellation, and orders constellations by name", () => {
    const { decoder, feed } = decoderAt();
    feed(
      gsv("GP", 1, 1, [sat("05"), sat("07"), sat("09")]),
      gsv("GA", 1, 1, [sat("11")]),
      gsv("GL", 1, 1, [sat("70")]),
      gsv("GB", 1, 1, [sat("20"), sat("21")]),
      gsv("GQ", 1, 1, [sat("02")]),
    );
    expect(decoder.telemetry.gnss.constellations.map((c) => [c.name, c.visible, c.used])).toEqual([
      ["BeiDou", 2, 2],
      ["GLONASS", 1, 1],
      ["GPS", 3, 3],
      ["Galileo", 1, 1],
      ["QZSS", 1, 1],
    ]);
    feed(nmea("GNGSA,A,3,05,09,,,,,,,,,,,1.0,0.7,0.8,1"));
    feed(nmea("GNGSA,A,3,21,,,,,,,,,,,,1.0,0.7,0.8,4"));
    expect(decoder.telemetry.gnss.constellations.map((c) => [c.name, c.used])).toEqual([
      ["BeiDou", 1],
      ["GLONASS", 1],
      ["GPS", 2],
      ["Galileo", 1],
      ["QZSS", 1],
    ]);
    expect(view(decoder).filter((v) => v.startsWith("GPS"))).toEqual(["GPS:05:40:u", "GPS:07:40:-", "GPS:09:40:u"]);
  });

  it.each([
    ["18 fields, talker GP, VDOP 2.1 last", "GPGSA,A,3,05,,,,,,,,,,,,1.5,1.0,2.1", "GPS"],
    ["18 fields, talker GL", "GLGSA,A,3,70,,,,,,,,,,,,1.5,1.0,2.1", "GLONASS"],
    ["19 fields, talker GN, system id 4", "GNGSA,A,3,20,,,,,,,,,,,,1.5,1.0,2.1,4", "BeiDou"],
    ["19 fields, system id 9 falls back to the talker", "GLGSA,A,3,70,,,,,,,,,,,,1.5,1.0,2.1,9", "GLONASS"],
    ["GN talker without system id", "GNGSA,A,3,05,,,,,,,,,,,,1.5,1.0,2.1", "GPS"],
  ])("attributes a GSA with %s to %s", (_name, body, expected) => {
    const { decoder, feed } = decoderAt();
    const groups = [
      gsv("GP", 1, 1, [sat("05"), sat("06")]),
      gsv("GL", 1, 1, [sat("70"), sat("71")]),
      gsv("GB", 1, 1, [sat("20"), sat("22")]),
    ];
    feed(...groups, nmea(body));
    const partial = decoder.telemetry.gnss.constellations.filter((c) => c.used < c.visible).map((c) => c.name);
    expect(partial).toEqual([expected]);
  });

  it("reports a GSA listing the same PRNs in another order, or one twice, as no change", () => {
    const { feed } = decoderAt();
    const gsa = (...prns: string[]) =>
      nmea(["GPGSA", "A", "3", ...prns, ...Array<string>(12 - prns.length).fill(""), "1.0", "0.7", "0.8"].join(","));
    feed(gsv("GP", 1, 1, [sat("05"), sat("07"), sat("09")]), gsa("05", "07"));
    expect(feed(gsa("07", "", "05")).updated).toBe(false);
    expect(feed(gsa("07", "05", "07")).updated).toBe(false);
    expect(feed(gsa("07", "09")).updated).toBe(true);
  });

  it("publishes every group of a chunk that changed the record before them, and a change undone within one", () => {
    const { decoder, feed } = decoderAt();
    feed(gsv("GP", 1, 1, [sat("05")]));
    feed(nmea("GPRMC,123519,A,,,,,,,230394,,"), gsv("GP", 1, 1, [sat("05", "41")]), gsv("GL", 1, 1, [sat("70")]));
    expect(view(decoder)).toEqual(["GLONASS:70:40:u", "GPS:05:41:u"]);
    const before = decoder.telemetry.gnss.satellites;
    expect(feed(gsv("GP", 1, 1, [sat("05", "30")]), gsv("GP", 1, 1, [sat("05", "41")])).updated).toBe(true);
    expect(decoder.telemetry.gnss.satellites).toEqual(before);
  });

  it("ignores a GSA without any PRN, and one with too few fields", () => {
    const { feed } = decoderAt();
    feed(gsv("GP", 1, 1, [sat("05")]));
    expect(feed(nmea("GNGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9,1")).updated).toBe(false);
    expect(feed(nmea("GNGSA,A,3,05,,,,,,,,")).updated).toBe(false);
  });

  it("applies a GSA that came before the constellation's first group", () => {
    const { decoder, feed } = decoderAt();
    expect(feed(nmea("GNGSA,A,3,70,,,,,,,,,,,,1.0,0.7,0.8,2")).updated).toBe(false); // nothing in view yet
    feed(gsv("GL", 1, 1, [sat("70"), sat("71")]));
    expect(decoder.telemetry.gnss.constellations).toEqual([{ name: "GLONASS", visible: 2, used: 1 }]);
    expect(decoder.refreshSatellites()).toBe(false);
  });

  it("bounds a group whose last message never comes and signal ids that never repeat", () => {
    const { decoder, feed } = decoderAt();
    for (let i = 0; i < 100; i++) {
      feed(
        gsv(
          "GP",
          3,
          2,
          [0, 1, 2, 3].map((j) => sat(String(1000 + 4 * i + j))),
        ),
      );
    }
    feed(gsv("GP", 3, 3, [sat("01")]));
    expect(decoder.telemetry.gnss.satellites.length).toBe(256);
    for (let i = 0; i < 300; i++) feed(gsv("GA", 1, 1, [sat(String(i))], String(1000 + i)));
    const galileo = decoder.telemetry.gnss.constellations.find((c) => c.name === "Galileo")!;
    expect(galileo.visible).toBeLessThan(300);
    expect(galileo.visible).toBeGreaterThan(100);
  });

  it("keeps a constellation that stops being reported", () => {
    const { decoder, feed } = decoderAt();
    feed(gsv("GP", 1, 1, [sat("05")]), gsv("GL", 1, 1, [sat("70")]));
    for (let i = 0; i < 3; i++) feed(gsv("GP", 1, 1, [sat("05", String(41 + i))]));
    expect(view(decoder)).toEqual(["GLONASS:70:40:u", "GPS:05:43:u"]);
  });
});

describe("status lines", () => {
  it.each([
    ["INFO with a version", ["SL INFO fw=2.4.1 build=77"], { firmwareVersion: "2.4.1" }, true],
    ["INFO with an empty fw", ["SL INFO fw= model=x"], { firmwareVersion: "—" }, false],
    ["INFO with a comma as fw", ["SL INFO fw=,"], { firmwareVersion: "—" }, false],
    [
      "STORAGE_STATUS hexadecimal with a comma",
      ["SL STORAGE_STATUS log_free=100", "SL STORAGE_STATUS log_used=0x1000,"],
      { flashUsed: 4096, flashFree: 100 },
      true,
    ],
    ["STORAGE_STATUS decimal", ["SL STORAGE_STATUS log_used=12, log_free=34"], { flashUsed: 12, flashFree: 34 }, true],
    ["STORAGE_STATUS unreadable", ["SL STORAGE_STATUS log_used=abc"], { flashUsed: null, flashFree: null }, false],
    ["another kind", ["SL CONFIG fw=9"], { firmwareVersion: "—" }, false],
    ["not SL", ["SLX INFO fw=9"], { firmwareVersion: "—" }, false],
  ])("%s", (_name, lines, expected, updatedLast) => {
    const { decoder, feed } = decoderAt();
    let updated = false;
    for (const l of lines) updated = feed(l).updated;
    expect(decoder.telemetry.system).toMatchObject(expected);
    expect(updated).toBe(updatedLast);
  });

  it.each([
    ["depth only", "depth_cm=250", 2.5, 1500],
    ["depth invalid", "depth_valid=0 depth_cm=250", null, 1500],
    ["depth flag true word", "depth_valid=yes depth_cm=310", 3.1, 1500],
    ["depth flag unknown word", "depth_valid=maybe depth_cm=310", 3.1, 1500],
    ["flag alone keeps", "depth_valid=1", 1.0, 1500],
    ["rpm rounded half up", "engine_rpm_x4=6002", 1.0, 1501],
    ["rpm rounded down", "engine_rpm_x4=6001", 1.0, 1500],
    ["rpm negative half", "engine_rpm_x4=-2", 1.0, 0],
    ["rpm invalid", "engine_rpm_valid=stale engine_rpm_x4=6002", 1.0, null],
    ["nothing known", "speed=3", 1.0, 1500],
  ])("N2K_STATUS %s", (_name, pairs, depth, rpm) => {
    const { decoder, feed } = decoderAt();
    feed("SL N2K_STATUS depth_cm=100 engine_rpm_x4=6000");
    feed(`SL N2K_STATUS ${pairs}`);
    expect(decoder.telemetry.n2k.depth).toBe(depth);
    expect(decoder.telemetry.n2k.engineRpm).toBe(rpm);
    expect(Object.is(decoder.telemetry.n2k.engineRpm, -0)).toBe(false);
  });
});

describe("change detection", () => {
  it.each([
    ["GGA", nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")],
    ["RMC", nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")],
    ["HDT", nmea("GPHDT,12.5,T")],
    ["GSV", nmea("GPGSV,1,1,01,05,10,20,30")],
    ["GSA", nmea("GPGSA,A,3,05,,,,,,,,,,,,1.5,1.0,2.1")],
    ["XDR", nmea("YXXDR,A,1.5,D,ROLL")],
    ["N2K status", "SL N2K_STATUS depth_cm=250 engine_rpm_x4=400"],
    ["storage status", "SL STORAGE_STATUS log_used=1 log_free=2"],
  ])("a repeated %s reports no change", (_name, line) => {
    const { decoder, feed } = decoderAt();
    feed(line);
    const before = decoder.telemetry;
    expect(feed(line).updated).toBe(false);
    expect(decoder.telemetry).toBe(before);
  });

  it("commit replaces the record only when a value differs, deeply", () => {
    const { decoder } = decoderAt();
    const t0 = decoder.telemetry;
    expect(decoder.commit({ gnss: { ...t0.gnss, satellites: [] } })).toBe(false);
    expect(decoder.commit({ gpsTimeUtc: null })).toBe(false);
    expect(decoder.telemetry).toBe(t0);
    expect(decoder.setSystem({ firmwareVersion: "1" })).toBe(true);
    expect(decoder.telemetry).not.toBe(t0);
    expect(t0.system.firmwareVersion).toBe("—"); // the old record is untouched
  });

  it("reset puts back the default record and forgets groups, used sets and the heading window", () => {
    const { decoder, feed } = decoderAt();
    feed(nmea("PFEC,GPatt,100,1,2"), nmea("GPGSV,2,1,01,05,10,20,30"), "partial");
    decoder.reset();
    expect(decoder.telemetry).toEqual(defaultTelemetry);
    expect(decoder.buffer).toBe("");
    expect(decoder.hasRecentAttitudeHeading()).toBe(false);
    feed(nmea("GPGSV,2,2,01,07,10,20,30"), nmea("HCHDG,50,,,2,E"));
    expect(decoder.telemetry.gnss.satellites.map((s) => s.id)).toEqual(["07"]);
    expect(decoder.telemetry.attitude.headingSource).toBe("Compas vrai");
  });
});
