import { describe, expect, it } from "vitest";
import {
  defaultRtkSettings,
  findProvider,
  normalizeRtkSettings,
  ntripProviders,
  parseStoredRtkSettings,
  portFromText,
  selectProvider,
  storedRtkSettingsJson,
  toNtripArgs,
  type RtkSettings,
} from "./rtkSettings";

const typed: RtkSettings = {
  ...defaultRtkSettings,
  providerId: "custom",
  host: "caster.example.net",
  port: 2102,
  mountPoint: "MOUNT",
  username: "boat",
  password: "secret",
  sendNmeaGga: false,
  useTls: true,
  autoStart: true,
};

describe("normalisation", () => {
  it.each<[string, Partial<RtkSettings>, Partial<RtkSettings>]>([
    ["port 0", { port: 0 }, { port: 2101 }],
    ["port not a number", { port: Number.NaN }, { port: 2101 }],
    ["port 70000", { port: 70000 }, { port: 65535 }],
    ["port −5", { port: -5 }, { port: 1 }],
    ["port 2101.9", { port: 2101.9 }, { port: 2101 }],
    ["port −0.5", { port: -0.5 }, { port: 2101 }],
    ["port stored as text", { port: "8080" as unknown as number }, { port: 8080 }],
    ["mountpoint with a slash and a trailing space", { mountPoint: "/AUTO " }, { mountPoint: "AUTO" }],
    ["mountpoint with two slashes", { mountPoint: " //NEAR" }, { mountPoint: "NEAR" }],
    ["mountpoint with an inner slash", { mountPoint: "A/B" }, { mountPoint: "A/B" }],
    ["host with blanks", { host: "  rtk2go.com\t" }, { host: "rtk2go.com" }],
    ["credentials with blanks", { username: " boat ", password: " secret" }, { username: "boat", password: "secret" }],
    ["empty provider id", { providerId: "" }, { providerId: "rtkdata" }],
    ["unknown provider id kept", { providerId: "gone" }, { providerId: "gone" }],
  ])("%s", (_name, input, expected) => {
    const out = normalizeRtkSettings({ ...typed, ...input });
    expect(out).toEqual({ ...typed, ...input, ...expected });
  });

  it("leaves the record it was given untouched", () => {
    const s = { ...typed, host: " h ", port: 0 };
    normalizeRtkSettings(s);
    expect(s).toEqual({ ...typed, host: " h ", port: 0 });
  });

  it("the command arguments carry exactly the seven caster settings, normalised, in order", () => {
    const args = toNtripArgs({ ...typed, host: " h ", mountPoint: "/M", password: " p", port: 0 });
    expect(Object.keys(args)).toEqual(["settings"]);
    expect(Object.keys(args.settings)).toEqual(["host", "port", "mountPoint", "username", "password", "sendNmeaGga", "useTls"]);
    expect(args.settings).toEqual({
      host: "h",
      port: 2101,
      mountPoint: "M",
      username: "boat",
      password: "p",
      sendNmeaGga: false,
      useTls: true,
    });
  });

  it.each([
    ["2101", 2101],
    [" 443 ", 443],
    ["80x", 80],
    ["", 0],
    ["abc", 0],
  ])("the port field %j is stored as %i", (text, port) => {
    expect(portFromText(text)).toBe(port);
  });
});

describe("provider catalogue", () => {
  it("lists the providers in order, the first one being the fallback", () => {
    expect(ntripProviders.map((p) => p.id)).toEqual([
      "rtkdata",
      "hxgn_smartnet",
      "trimble_vrs_now",
      "topnet_live",
      "geodnet",
      "centipede",
      "rtk2go",
      "emlid_caster",
      "point_one",
      "chcnav_swas",
      "custom",
    ]);
    expect(findProvider("nope").id).toBe("rtkdata");
    expect(findProvider("rtk2go").name).toBe("RTK2go");
    for (const p of ntripProviders) expect(p.requirements.length).toBeGreaterThanOrEqual(4);
  });

  it("gives a public caster host and port 2101 to exactly the four providers that have one", () => {
    const withHost = ntripProviders.filter((p) => p.defaultHost).map((p) => [p.id, p.defaultPort]);
    expect(withHost).toEqual([
      ["geodnet", 2101],
      ["centipede", 2101],
      ["rtk2go", 2101],
      ["emlid_caster", 2101],
    ]);
    for (const p of ntripProviders.filter((p) => p.defaultHost)) expect(p.defaultHost).toMatch(/^[a-z0-9.-]+\.[a-z]{2,}$/);
  });

  it("names Centipede's caster in its first requirement, and marks its credentials optional", () => {
    const c = findProvider("centipede");
    expect(c.requirements[0]).toBe(`Caster ${c.defaultHost}`);
    expect([c.requiresUsername, c.requiresPassword]).toEqual([false, false]);
    expect(findProvider("rtk2go")).toMatchObject({ requiresUsername: false, requiresPassword: false });
    expect(findProvider("geodnet").requiresUsername).toBeUndefined();
  });

  it.each<[string, Partial<RtkSettings>]>([
    ["centipede", { host: findProvider("centipede").defaultHost, port: 2101, mountPoint: "NEAR" }],
    ["geodnet", { host: findProvider("geodnet").defaultHost, port: 2101, mountPoint: "AUTO" }],
    ["rtkdata", { host: "", port: 2101, mountPoint: "AUTO" }],
    ["hxgn_smartnet", { host: "", port: 2101, mountPoint: "" }],
    ["rtk2go", { host: "rtk2go.com", port: 2101, mountPoint: "" }],
    ["unknown", { host: "", port: 2101, mountPoint: "" }],
  ])("choosing %s fills the caster fields and keeps credentials and options", (id, caster) => {
    const out = selectProvider(typed, id);
    expect(out).toEqual({ ...typed, providerId: id, ...caster });
  });

  it("choosing another provider afterwards empties what the first one filled", () => {
    const s = selectProvider(selectProvider(typed, "centipede"), "hxgn_smartnet");
    expect(s).toMatchObject({ host: "", port: 2101, mountPoint: "", username: "boat", password: "secret" });
  });
});

describe("stored settings", () => {
  it.each<[string, string | null, Partial<RtkSettings>]>([
    ["nothing stored", null, {}],
    ["not JSON", "{oops", {}],
    ["JSON that is no object", "[1,2]", {}],
    ["JSON null", "null", {}],
    [
      "an older record without autoStart",
      JSON.stringify({
        providerId: "centipede",
        host: "h",
        port: 2102,
        mountPoint: "NEAR",
        username: "u",
        sendNmeaGga: false,
        useTls: true,
      }),
      {
        providerId: "centipede",
        host: "h",
        port: 2102,
        mountPoint: "NEAR",
        username: "u",
        sendNmeaGga: false,
        useTls: true,
        autoStart: false,
      },
    ],
    ["a password still in the text", JSON.stringify({ password: "old" }), { password: "old" }],
    ["values taken as stored", JSON.stringify({ port: 99999, providerId: "gone" }), { port: 99999, providerId: "gone" }],
  ])("%s", (_name, text, expected) => {
    expect(parseStoredRtkSettings(text)).toEqual({ ...defaultRtkSettings, ...expected });
  });

  it("writes every field but the password", () => {
    const json = JSON.parse(storedRtkSettingsJson(typed));
    expect(json).not.toHaveProperty("password");
    expect(parseStoredRtkSettings(JSON.stringify(json))).toEqual({ ...typed, password: "" });
  });
});
