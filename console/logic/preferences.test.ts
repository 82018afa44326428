import { describe, expect, it } from "vitest";
import { monthOf } from "./correctionHealth";
import { loadPreferences, PreferenceStorage, requestPreferences } from "./preferences";
import { ScriptedBridge } from "./scriptedBridge";
import { SerialTransport } from "./serialTransport";
import { AppStore } from "./store";

/** The page's storage as an older version left it, with the browser's key listing. */
function oldPageStorage(values: Record<string, string>): Storage {
  const map = new Map(Object.entries(values));
  return {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
  };
}

const saved = (bridge: ScriptedBridge) => bridge.callsOf("preferences_set").map((a) => a.values);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("loading the preferences", () => {
  it("takes an older version's settings over at the first start, without the caster password", async () => {
    const legacyRtk = JSON.stringify({ host: "caster.example", port: 2101, password: "s3cret" });
    const page = oldPageStorage({ "stelo.lang": "it", "stelo.rtk": legacyRtk, "other.site": "x" });
    const bridge = new ScriptedBridge().on("preferences_get", () => null).on("preferences_set", () => null);
    const storage = (await loadPreferences(bridge, page))!;
    await settle();

    // The store still finds the old password, to move it to protected storage…
    expect(storage.getItem("stelo.rtk")).toBe(legacyRtk);
    expect(storage.getItem("stelo.lang")).toBe("it");
    // …but it never reaches the file.
    expect(saved(bridge)).toEqual([{ "stelo.lang": "it", "stelo.rtk": JSON.stringify({ host: "caster.example", port: 2101 }) }]);
  });

  it("reads the host's copy first and writes each change to both copies", async () => {
    const page = oldPageStorage({ "stelo.lang": "es", "stelo.port": "/dev/ttyS0" });
    const bridge = new ScriptedBridge()
      .on("preferences_get", () => ({ "stelo.lang": "ar", "stelo.baud": "921600" }))
      .on("preferences_set", () => null);
    const storage = (await loadPreferences(bridge, page))!;
    expect(storage.getItem("stelo.lang")).toBe("ar");
    expect(storage.getItem("stelo.port")).toBeNull();
    expect(saved(bridge)).toEqual([]);

    storage.setItem("stelo.port", "/dev/ttyUSB1");
    await settle();
    expect(saved(bridge)).toEqual([{ "stelo.lang": "ar", "stelo.baud": "921600", "stelo.port": "/dev/ttyUSB1" }]);
    expect(page.getItem("stelo.port")).toBe("/dev/ttyUSB1");
  });

  it("takes the host's answer to a request made before it was called, and asks no second time", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const bridge = new ScriptedBridge()
      .on("preferences_get", () => new Promise((resolve) => (answer = resolve)))
      .on("preferences_set", () => null);
    const early = requestPreferences(bridge);
    const loading = loadPreferences(bridge, oldPageStorage({ "stelo.lang": "es" }), early);
    answer({ "stelo.lang": "it" });
    expect((await loading)!.getItem("stelo.lang")).toBe("it");
    expect(bridge.callsOf("preferences_get")).toHaveLength(1);
  });

  it("a request made early that fails is read as a failure when the page loads, never as an unheard rejection", async () => {
    const bridge = new ScriptedBridge().fail("preferences_get", "Lecture impossible des préférences");
    const early = requestPreferences(bridge);
    await settle();
    const storage = (await loadPreferences(bridge, oldPageStorage({ "stelo.lang": "es" }), early))!;
    const heard: string[] = [];
    (storage as PreferenceStorage).onFailure((text) => heard.push(text));
    expect(heard).toEqual(["Lecture impossible des préférences"]);
    expect(storage.getItem("stelo.lang")).toBe("es");
  });

  it("uses the page's storage alone where there is no host", async () => {
    const page = oldPageStorage({ "stelo.lang": "fr" });
    const bridge = new ScriptedBridge().fail("preferences_get", 'bridge: unknown command "preferences_get"');
    expect(await loadPreferences(bridge, page)).toBe(page);
  });
});

describe("reading back what was stored", () => {
  // What an older version, another page or a damaged disk may have left.
  const pad = "x".repeat(1 << 20);
  const hostile = {
    "stelo.rtk": JSON.stringify({ host: "caster.example", pad }),
    "stelo.rtkDataUsage": JSON.stringify({ month: monthOf(Date.now()), monthBytes: 1, pad }),
    "stelo.recordEveryConnection": "[".repeat(200_000),
    ["stelo." + "k".repeat(5000)]: "1",
  };

  it("drops a value or key too long to be ours and keeps the rest, from the page's copy and the host's", async () => {
    const page = oldPageStorage({ ...hostile, "stelo.lang": "it", "stelo.baud": "38400" });
    const fresh = new ScriptedBridge().on("preferences_get", () => null).on("preferences_set", () => null);
    const migrated = (await loadPreferences(fresh, page))!;
    await settle();
    expect(saved(fresh)).toEqual([{ "stelo.lang": "it", "stelo.baud": "38400" }]);

    const fromHost = new ScriptedBridge().on("preferences_get", () => ({ ...hostile, "stelo.baud": "38400", "stelo.port": 7 }));
    const stored = (await loadPreferences(fromHost, null))!;
    expect([stored.getItem("stelo.rtk"), stored.getItem("stelo.port"), stored.getItem("stelo.baud")]).toEqual([null, null, "38400"]);
    expect(migrated.getItem("stelo.rtkDataUsage")).toBeNull();
  });

  it("a store over a damaged page storage starts with its defaults where the values were damaged", () => {
    const store = new AppStore({ transport: new SerialTransport(new ScriptedBridge()), storage: oldPageStorage(hostile) });
    expect(store.getState().rtkSettings.host).toBe("");
    expect(store.getState().rtkDataUsage.monthBytes).toBe(0);
  });
});

describe("saving the preferences", () => {
  it("keeps one save in flight and sends the changes made meanwhile together", async () => {
    const answers: (() => void)[] = [];
    const bridge = new ScriptedBridge().on("preferences_set", () => new Promise<void>((r) => answers.push(r)));
    const storage = new PreferenceStorage(bridge, {}, null);
    storage.setItem("stelo.rtk", '{"host":"a"}');
    for (const host of ["ab", "abc", "abcd"]) storage.setItem("stelo.rtk", JSON.stringify({ host }));
    storage.setItem("stelo.rtk", JSON.stringify({ host: "abcd" })); // no change: nothing to send
    expect(saved(bridge)).toHaveLength(1);

    answers.shift()!();
    await settle();
    expect(saved(bridge)).toEqual([{ "stelo.rtk": '{"host":"a"}' }, { "stelo.rtk": '{"host":"abcd"}' }]);
    const done = storage.whenSaved();
    answers.shift()!();
    await done;
    expect(saved(bridge)).toHaveLength(2);
  });

  it("hands the month's held-back correction total to a host closing the window, and settles once it is stored", async () => {
    const answers: (() => void)[] = [];
    const bridge = new ScriptedBridge().on("preferences_set", () => new Promise<void>((r) => answers.push(r)));
    const caster = JSON.stringify({ providerId: "custom", host: "caster.local", port: 2101, mountPoint: "NEAR" });
    const storage = new PreferenceStorage(bridge, { "stelo.rtk": caster }, null);
    const store = new AppStore({ transport: new SerialTransport(bridge), storage });
    store.start();
    await settle();
    bridge.emit("serial-state", { state: "connected", message: null });
    await store.getState().rtkStart();
    bridge.emit("ntrip-state", { state: "connected", message: "Connexion acceptée par le caster" });
    const stats = (correctionsBytes: number) => ({
      correctionsBytes,
      forwardedBytes: 0,
      ggaSentCount: 0,
      lastCorrectionAgeMs: 0,
      crcErrors: 0,
    });
    const monthBytes = () => {
      const values = saved(bridge).at(-1) as Record<string, string> | undefined;
      return (JSON.parse(values?.["stelo.rtkDataUsage"] ?? "{}") as { monthBytes?: number }).monthBytes;
    };
    bridge.emit("ntrip-stats", stats(1000)); // the first bytes are written at once
    bridge.emit("ntrip-stats", stats(1500)); // the rest waits for the minute
    while (answers.length) {
      answers.shift()!();
      await settle();
    }
    expect(monthBytes()).toBe(1000);

    let closed = false;
    const closing = bridge.closing().then(() => (closed = true));
    await settle();
    expect(monthBytes()).toBe(1500);
    expect(closed).toBe(false); // not before the host has stored it
    answers.shift()!();
    await closing;

    // Nothing held, nothing to wait for; a disposed store is not asked.
    await bridge.closing();
    store.dispose();
    bridge.emit("ntrip-stats", stats(1800));
    await bridge.closing();
    expect(monthBytes()).toBe(1500);
  });

  it("tells the user once per failure, in the console's terminal, and the damaged file is replaced", async () => {
    const page = oldPageStorage({ "stelo.baud": "38400" });
    const bridge = new ScriptedBridge()
      .fail("preferences_get", "Préférences illisibles : le fichier est endommagé")
      .fail("preferences_set", "Préférences non enregistrées : No space left on device");
    const storage = (await loadPreferences(bridge, page))!;
    expect(storage.getItem("stelo.baud")).toBe("38400");

    const store = new AppStore({
      transport: new SerialTransport(bridge),
      storage,
      translate: (k) => (k === "Préférences non enregistrées" ? "Preferences not saved" : k),
    });
    store.start();
    store.getState().setBaudRate(115200);
    await settle();
    store.getState().setBaudRate(57600);
    await settle();
    store.getState().setAutoReconnect(true);
    await settle();
    expect(store.getState().consoleMessages.map((m) => m.text)).toEqual([
      "— Préférences illisibles : le fichier est endommagé",
      "— Preferences not saved : No space left on device",
    ]);
    expect(saved(bridge).at(-1)).toEqual({ "stelo.baud": "57600", "stelo.autoReconnect": "1" });
    expect(page.getItem("stelo.baud")).toBe("57600");
    store.dispose();
  });
});
