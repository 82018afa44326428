import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultRtkSettings } from "./rtkSettings";
import { deferred, makeRig, settle, terminalTexts } from "./storeTestKit";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("preferences", () => {
  it.each([
    [{}, { selectedPort: "", baudRate: 115200, autoReconnect: false }],
    [
      { "stelo.port": "/dev/rfcomm0", "stelo.baud": "9600", "stelo.autoReconnect": "1" },
      { selectedPort: "/dev/rfcomm0", baudRate: 9600, autoReconnect: true },
    ],
    [
      { "stelo.baud": "0", "stelo.autoReconnect": "true" },
      { baudRate: 115200, autoReconnect: false },
    ],
    [{ "stelo.baud": "vite" }, { baudRate: 115200 }],
  ])("reads %j", (stored, expected) => {
    const rig = makeRig({ stored: stored as Record<string, string>, start: false });
    expect(rig.store.getState()).toMatchObject(expected);
  });

  it("stores every change under its key", () => {
    const rig = makeRig({ start: false });
    const s = rig.store.getState();
    s.setSelectedPort("/dev/ttyUSB1");
    s.setBaudRate(460800);
    s.setAutoReconnect(true);
    expect(Object.fromEntries(rig.storage.values)).toEqual({
      "stelo.port": "/dev/ttyUSB1",
      "stelo.baud": "460800",
      "stelo.autoReconnect": "1",
    });
    s.setAutoReconnect(false);
    expect(rig.storage.getItem("stelo.autoReconnect")).toBe("0");
    expect(rig.store.getState()).toMatchObject({ selectedPort: "/dev/ttyUSB1", baudRate: 460800, autoReconnect: false });
  });

  it("lays stored correction settings over the defaults", () => {
    const rig = makeRig({
      stored: { "stelo.rtk": JSON.stringify({ providerId: "centipede", host: "caster.centipede.fr", port: 2101 }) },
      start: false,
    });
    expect(rig.store.getState().rtkSettings).toEqual({ ...defaultRtkSettings, providerId: "centipede", host: "caster.centipede.fr" });
    const broken = makeRig({ stored: { "stelo.rtk": "{oops" }, start: false });
    expect(broken.store.getState().rtkSettings).toEqual(defaultRtkSettings);
  });
});

describe("caster password", () => {
  it("is never written into the stored settings; it goes to protected storage", async () => {
    const rig = makeRig();
    await settle();
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, username: "bob", password: "s3cret" });
    await settle();
    const stored = rig.storage.getItem("stelo.rtk")!;
    expect(stored).not.toContain("s3cret");
    expect(JSON.parse(stored)).toMatchObject({ username: "bob" });
    expect(JSON.parse(stored)).not.toHaveProperty("password");
    expect(rig.bridge.callsOf("credential_set")).toEqual([{ secret: "s3cret" }]);

    // Other edits do not write the secret again; clearing it deletes it.
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, mountPoint: "NEAR" });
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "" });
    await settle();
    expect(rig.bridge.callsOf("credential_set")).toHaveLength(1);
    expect(rig.bridge.callsOf("credential_delete")).toHaveLength(1);
  });

  it("coalesces fast typing: one write in flight, then only the newest value", async () => {
    const first = deferred();
    const rig = makeRig();
    await settle();
    rig.bridge.on("credential_set", (args) => (args.secret === "a" ? first.promise : null));
    const base = rig.store.getState().rtkSettings;
    for (const password of ["a", "ab", "abc", "abcd"]) rig.store.getState().setRtkSettings({ ...base, password });
    first.resolve(null);
    await settle();
    expect(rig.bridge.callsOf("credential_set")).toEqual([{ secret: "a" }, { secret: "abcd" }]);
  });

  it("is read back from protected storage at start", async () => {
    const rig = makeRig({
      stored: { "stelo.rtk": JSON.stringify({ username: "bob" }) },
      script: (b) => b.on("credential_get", () => "from-keyring"),
    });
    await settle();
    expect(rig.store.getState().rtkSettings).toMatchObject({ username: "bob", password: "from-keyring" });
    expect(rig.bridge.callsOf("credential_set")).toEqual([]);
  });

  it("a password typed before the read completes is kept", async () => {
    const read = deferred();
    const rig = makeRig({ script: (b) => b.on("credential_get", () => read.promise) });
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "typed" });
    read.resolve("old");
    await settle();
    expect(rig.store.getState().rtkSettings.password).toBe("typed");
  });

  it("edits of other fields before the start-up read settles leave it in protected storage", async () => {
    const read = deferred();
    const rig = makeRig({ script: (b) => b.on("credential_get", () => read.promise) });
    const s = rig.store.getState();
    s.setRtkSettings({ ...s.rtkSettings, providerId: "centipede", mountPoint: "NEAR" });
    await settle();
    expect(rig.bridge.callsOf("credential_delete")).toEqual([]);
    read.resolve("old");
    await settle();
    expect(rig.store.getState().rtkSettings).toMatchObject({ mountPoint: "NEAR", password: "old" });
    expect(rig.bridge.callsOf("credential_delete")).toEqual([]);
    expect(rig.bridge.callsOf("credential_set")).toEqual([]);
  });

  it("a password changed before the start-up read is written only once the read has settled", async () => {
    const read = deferred();
    const rig = makeRig({ script: (b) => b.on("credential_get", () => read.promise) });
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "" });
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "new" });
    await settle();
    expect(rig.bridge.callsOf("credential_set")).toEqual([]);
    read.resolve("old");
    await settle();
    expect(rig.bridge.calls.map((c) => c.command).filter((c) => c.startsWith("credential_"))).toEqual(["credential_get", "credential_set"]);
    expect(rig.bridge.callsOf("credential_set")).toEqual([{ secret: "new" }]);
    expect(rig.store.getState().rtkSettings.password).toBe("new");
  });

  it("found in old stored settings, it moves to protected storage and leaves the JSON", async () => {
    const legacy = { providerId: "custom", host: "caster.local", username: "bob", password: "plain", autoStart: true };
    const rig = makeRig({ stored: { "stelo.rtk": JSON.stringify(legacy) } });
    expect(rig.store.getState().rtkSettings.password).toBe("plain");
    await settle();
    expect(rig.bridge.callsOf("credential_set")).toEqual([{ secret: "plain" }]);
    expect(rig.bridge.callsOf("credential_get")).toEqual([]);
    const stored = JSON.parse(rig.storage.getItem("stelo.rtk")!);
    expect(stored).not.toHaveProperty("password");
    expect(stored).toMatchObject({ providerId: "custom", host: "caster.local", username: "bob", autoStart: true });
    expect(rig.store.getState().rtkSettings.password).toBe("plain");
  });

  it("without protected storage it is kept for the session only, said once, never stored in the clear", async () => {
    const unavailable = "Stockage protégé indisponible: The name org.freedesktop.secrets was not provided";
    const rig = makeRig({
      stored: { "stelo.rtk": JSON.stringify({ host: "caster.local", password: "plain" }) },
      script: (b) => {
        b.fail("credential_get", unavailable);
        b.fail("credential_set", unavailable);
        b.fail("credential_delete", unavailable);
      },
      translate: (k) => (k === "Mot de passe conservé pour cette session seulement" ? "Password kept for this session only" : k),
    });
    await settle();
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "other" });
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "" });
    await settle();
    expect(terminalTexts(rig.store)).toEqual([`— Password kept for this session only : ${unavailable}`]);
    expect([...rig.storage.values.values()].join("\n")).not.toMatch(/plain|other/);
    expect(rig.store.getState().rtkSettings.password).toBe("");
  });

  it("a host without the credential commands behaves as one without protected storage", async () => {
    const rig = makeRig();
    for (const c of ["credential_get", "credential_set", "credential_delete"] as const)
      rig.bridge.on(c, () => Promise.reject(`unknown command ${c}`));
    await settle();
    rig.store.getState().setRtkSettings({ ...rig.store.getState().rtkSettings, password: "pw" });
    await settle();
    expect(rig.store.getState().rtkSettings.password).toBe("pw");
    expect(terminalTexts(rig.store)).toHaveLength(1);
  });
});
