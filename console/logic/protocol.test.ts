import { describe, expect, it } from "vitest";
import type { MagSolution } from "./calibration";
import { nmeaChecksum } from "./nmeaFields";
import {
  applyConfigLine,
  attitudeFilterCommand,
  attitudeRateCommand,
  buildMagCalSetCommand,
  captureGgaLine,
  defaultDeviceConfig,
  headingSourceCommand,
  parsePmmcr,
  positionRateCommand,
  quickCommands,
  type DeviceConfig,
} from "./protocol";

describe("configuration replies", () => {
  it("reads a full reply, skipping a rate that is not allowed", () => {
    const line = "SL CONFIG version=3 loaded=1 writes=0 attitude_filter=SMOOTH heading_source=eskf attitude_rate_hz=25 position_rate_hz=20";
    expect(applyConfigLine(line, defaultDeviceConfig)).toEqual({
      version: 3,
      loadedFromFlash: true,
      writesEnabled: false,
      attitudeFilter: "smooth",
      headingSource: "eskf",
      attitudeRateHz: 10,
      positionRateHz: 20,
    });
  });

  const start: DeviceConfig = { ...defaultDeviceConfig, version: 7, loadedFromFlash: true, writesEnabled: true };
  it.each<[string, string, Partial<DeviceConfig>]>([
    ["trailing comma", "SL CONFIG_SET attitude_rate_hz=50,", { attitudeRateHz: 50 }],
    ["CONFIG token anywhere", "SL OK CONFIG_SET position_rate_hz=5", { positionRateHz: 5 }],
    ["upper-case key", "SL CONFIG ATTITUDE_RATE_HZ=20", { attitudeRateHz: 20 }],
    ["version 0 keeps", "SL CONFIG version=0", { version: 7 }],
    ["unreadable version keeps", "SL CONFIG version=abc", { version: 7 }],
    ["version leading digits", "SL CONFIG version=12b", { version: 12 }],
    ["loaded=maybe is false", "SL CONFIG loaded=maybe", { loadedFromFlash: false }],
    ["writes=ON is true", "SL CONFIG writes=ON", { writesEnabled: true }],
    ["empty value keeps", "SL CONFIG loaded= writes=", { loadedFromFlash: true, writesEnabled: true }],
    ["any filter text is taken", "SL CONFIG attitude_filter=Turbo", { attitudeFilter: "turbo" }],
    ["position rate 50 is refused", "SL CONFIG position_rate_hz=50", { positionRateHz: 10 }],
    ["a later duplicate wins", "SL CONFIG attitude_rate_hz=5 attitude_rate_hz=20", { attitudeRateHz: 20 }],
    ["unknown keys change nothing", "SL CONFIG foo=bar", {}],
  ])("%s", (_name, line, changes) => {
    expect(applyConfigLine(line, start)).toEqual({ ...start, ...changes });
  });

  it.each([
    ["no CONFIG token", "SL OK attitude_rate_hz=50"],
    ["no SL token", "CONFIG version=2"],
    ["SL glued to the kind", "SLCONFIG version=2"],
    ["CONFIG only as a prefix", "SL CONFIGURE version=2"],
    ["no pair", "SL CONFIG"],
    ["a token starting with =", "SL CONFIG =5"],
  ])("leaves the configuration as it is: %s", (_name, line) => {
    expect(applyConfigLine(line, start)).toBe(start);
  });
});

describe("$PMMCR samples", () => {
  const withSum = (body: string) => `$${body}*${nmeaChecksum(body).toString(16).toUpperCase().padStart(2, "0")}`;
  it.each([
    ["no checksum", "$PMMCR,131000,-120,7", [131000, -120, 7]],
    ["good checksum", withSum("PMMCR,1,2,3"), [1, 2, 3]],
    ["good lower-case checksum", withSum("PMMCR,1,2,3").toLowerCase().replace("$pmmcr", "$PMMCR"), [1, 2, 3]],
    ["wrong checksum", "$PMMCR,1,2,3*00", null],
    ["non-hexadecimal after *", "$PMMCR,1,2,3*ZZ", [1, 2, 3]],
    ["one character after *", "$PMMCR,1,2,3*5", [1, 2, 3]],
    ["surrounding blanks", "  $PMMCR,+4,5,-6  ", [4, 5, -6]],
    ["extra fields", "$PMMCR,1,2,3,99", [1, 2, 3]],
    ["decimal fields read by their integer part", "$PMMCR,1.9,2,3", [1, 2, 3]],
    ["two fields", "$PMMCR,1,2", null],
    ["unreadable field", "$PMMCR,1,x,3", null],
    ["empty field", "$PMMCR,1,,3", null],
    ["other sentence", "$PMMCX,1,2,3", null],
    ["huge number", `$PMMCR,${"9".repeat(400)},2,3`, null],
  ])("%s", (_name, line, expected) => {
    expect(parsePmmcr(line)).toEqual(expected);
  });

  it("tests the checksum when the first character after * is a digit", () => {
    const good = withSum("PMMCR,10,20,30");
    const digits = good.slice(-2);
    // Only the leading hexadecimal digit counts when the second is not one.
    const oneDigit = `$PMMCR,10,20,30*${digits[0]}Z`;
    const expected = nmeaChecksum("PMMCR,10,20,30") === parseInt(digits[0], 16) ? [10, 20, 30] : null;
    expect(parsePmmcr(oneDigit)).toEqual(expected);
  });
});

describe("GGA capture", () => {
  it.each([
    ["$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*56", true],
    ["  $GPGGA,1*4B ", true],
    ["  $GPGGA,1*4b ", true],
    // A damaged line, one without a checksum, and the two halves a seek can glue together.
    ["$GNGGA,003956.00,4552.65403,S,17030.00668,E,1,12,0.64,14.2,M,1.8,M,,*57", false],
    ["$GPGGA,1", false],
    ["$GPGGA,1*4", false],
    ["$GNGGA,003956.00,4552.6$GPGGA,1*4B", false],
    ["$GPGGA", false],
    ["$GNRMC,003956.00,A", false],
    ["GNGGA,1,2", false],
    ["$GNGGAX,1", false],
  ])("%j is captured: %s", (line, captured) => {
    expect(captureGgaLine(line)).toBe(captured ? line.trim() : null);
  });
});

describe("commands", () => {
  it("builds the exact configuration commands", () => {
    expect(attitudeFilterCommand("smooth")).toBe("CONFIG_SET attitude_filter=smooth save=true");
    expect(attitudeFilterCommand("dynamic")).toBe("CONFIG_SET attitude_filter=dynamic save=true");
    expect(headingSourceCommand("mag")).toBe("CONFIG_SET heading_source=mag save=true");
    expect(headingSourceCommand("eskf")).toBe("CONFIG_SET heading_source=eskf save=true");
    expect([5, 10, 20, 50].map(attitudeRateCommand)).toEqual([5, 10, 20, 50].map((n) => `CONFIG_SET attitude_rate_hz=${n} save=true`));
    expect([5, 10, 20].map(positionRateCommand)).toEqual([5, 10, 20].map((n) => `CONFIG_SET position_rate_hz=${n} save=true`));
  });

  it.each([
    ["attitude rate 25", () => attitudeRateCommand(25)],
    ["attitude rate 10.5", () => attitudeRateCommand(10.5)],
    ["position rate 50", () => positionRateCommand(50)],
    ["a filter with a second key riding along", () => attitudeFilterCommand("smooth reset_defaults=true")],
    ["an unknown heading source", () => headingSourceCommand("gps")],
  ])("sends nothing for %s", (_name, build) => {
    expect(build()).toBeNull();
  });

  it("offers the diagnostic commands in order", () => {
    expect(quickCommands).toEqual([
      "INFO",
      "CONFIG_GET",
      "STORAGE_STATUS",
      "LOGGING_STATUS",
      "N2K_STATUS",
      "DIAG",
      "FLASHINFO",
      "QUEUES",
      "PGN_SCAN",
      "MAG_CAL_GET",
      "HELP",
    ]);
  });
});

describe("MAG_CAL_SET", () => {
  const solution = (over: Partial<MagSolution> = {}): MagSolution => ({
    hardIronMilliUt: [1234, -567, 0],
    softIronScaled: [
      [1020000, 0, 0],
      [0, 1000000, 0],
      [0, 0, 1000000],
    ],
    normRefMilliUt: 48000,
    normTolMilliUt: 12000,
    cvBeforePercent: 9,
    cvAfterPercent: 2,
    coveragePercent: 90,
    sampleCount: 500,
    mode2d: false,
    ...over,
  });

  it("writes the tokens in order", () => {
    expect(buildMagCalSetCommand(solution())).toBe(
      "MAG_CAL_SET en=1 guard=1 hx=1234 hy=-567 hz=0 a00=1020000 a01=0 a02=0 a10=0 a11=1000000 a12=0 a20=0 a21=0 a22=1000000 norm=48000 tol=12000",
    );
  });

  it("a reference norm of 0 turns the guard off", () => {
    expect(buildMagCalSetCommand(solution({ normRefMilliUt: 0, normTolMilliUt: 0 }))).toMatch(/^MAG_CAL_SET en=1 guard=0 .* norm=0 tol=0$/);
  });

  it("writes plain integers: no exponent, no plus sign, no negative zero, within the wire ranges", () => {
    const line = buildMagCalSetCommand(
      solution({
        hardIronMilliUt: [-0, 1e21, -1e21],
        softIronScaled: [
          [1e-7, -0, 0],
          [0, 2000000.4, 0],
          [0, 0, Number.NaN],
        ],
        normRefMilliUt: 1e9,
        normTolMilliUt: -3,
      }),
    );
    expect(line).toBe(
      "MAG_CAL_SET en=1 guard=1 hx=0 hy=500000 hz=-500000 a00=0 a01=0 a02=0 a10=0 a11=2000000 a12=0 a20=0 a21=0 a22=0 norm=200000 tol=0",
    );
    for (const token of line.split(" ").slice(1)) expect(token).toMatch(/^[a-z0-9]+=-?(0|[1-9]\d*)$/);
  });
});
