// The user's preferences (language, port, link and correction settings).
//
// The host keeps them in a file it replaces whole and forces to disk at each
// change, so a change survives a crash or a power cut as soon as the host has
// answered. The page's own storage is written lazily by the engine: killing
// the program with its web processes lost changes made up to half a second
// before. It is still written alongside, so an older version finds the
// settings, and it is where the settings of a user of such a version come
// from on the first start with this one.
//
// Reading is synchronous for the console (the store and the language read at
// start-up): the page reads the host's copy once, before it draws, and serves
// reads from memory afterwards.

import type { Bridge } from "./bridge";
import { failureText } from "./hostPayloads";

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** Every preference key starts with this; other keys of the page's storage are not ours. */
export const PREFERENCE_PREFIX = "stelo.";

/**
 * What is read back is input like any other: a value longer than this is
 * damaged (the longest preference, the caster settings, is a few hundred
 * characters), and so is a key longer than MAX_PREFERENCE_KEY_CHARS.
 */
export const MAX_PREFERENCE_CHARS = 16 * 1024;
export const MAX_PREFERENCE_KEY_CHARS = 64;
/** The most preferences taken from a copy; the console has a dozen. */
export const MAX_PREFERENCE_KEYS = 64;
/** The most keys of the page's storage looked at (it is shared with whatever else the page kept). */
const MAX_PAGE_KEYS_SCANNED = 1024;

/** Whether a stored key and value can be one of ours; a damaged one is dropped, the others kept. */
export function isReadablePreference(key: unknown, value: unknown): value is string {
  return (
    typeof key === "string" &&
    key.startsWith(PREFERENCE_PREFIX) &&
    key.length <= MAX_PREFERENCE_KEY_CHARS &&
    typeof value === "string" &&
    value.length <= MAX_PREFERENCE_CHARS
  );
}

/** The caster password lives in protected storage only; an older version kept it in the settings. */
function withoutSecrets(key: string, value: string): string {
  if (key !== "stelo.rtk") return value;
  try {
    const settings = JSON.parse(value) as unknown;
    if (settings && typeof settings === "object" && !Array.isArray(settings) && "password" in settings) {
      const { password: _password, ...rest } = settings as Record<string, unknown>;
      return JSON.stringify(rest);
    }
  } catch {
    /* kept as it is: the store reads it as unreadable settings */
  }
  return value;
}

function ownKeys(storage: Storage | KeyValueStorage | null): Record<string, string> {
  const found: Record<string, string> = {};
  if (!storage || typeof (storage as Storage).length !== "number") return found;
  const whole = storage as Storage;
  try {
    const scanned = Math.min(whole.length, MAX_PAGE_KEYS_SCANNED);
    let taken = 0;
    for (let i = 0; i < scanned && taken < MAX_PREFERENCE_KEYS; i++) {
      const key = whole.key(i);
      if (key === null || !key.startsWith(PREFERENCE_PREFIX)) continue;
      const value = whole.getItem(key);
      if (!isReadablePreference(key, value)) continue;
      found[key] = value;
      taken++;
    }
  } catch {
    /* a refused storage has nothing to give */
  }
  return found;
}

export type FailureListener = (text: string) => void;

/**
 * The preferences in memory, handed to the host at each change. One save is
 * in flight at a time; changes made meanwhile go together in the next one,
 * so typing in a field does not queue a write per key.
 */
export class PreferenceStorage implements KeyValueStorage {
  private readonly values = new Map<string, string>();
  private inFlight = false;
  private again = false;
  private failureListener: FailureListener | null = null;
  private unheardFailure: string | null = null;
  private lastFailure: string | null = null;
  private idleWaiters: (() => void)[] = [];

  constructor(
    private readonly bridge: Bridge | null,
    initial: Record<string, string>,
    private readonly mirror: KeyValueStorage | null,
  ) {
    for (const [key, value] of Object.entries(initial)) {
      if (this.values.size >= MAX_PREFERENCE_KEYS) break;
      if (isReadablePreference(key, value)) this.values.set(key, value);
    }
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    const text = String(value);
    if (this.values.get(key) === text) return;
    this.values.set(key, text);
    this.mirrorDo((m) => m.setItem(key, text));
    this.save();
  }

  removeItem(key: string): void {
    if (!this.values.has(key)) return;
    this.values.delete(key);
    this.mirrorDo((m) => m.removeItem(key));
    this.save();
  }

  /** Hears each failure to store the preferences, and one that came before it listened. */
  onFailure(listener: FailureListener | null): void {
    this.failureListener = listener;
    if (listener && this.unheardFailure !== null) {
      const text = this.unheardFailure;
      this.unheardFailure = null;
      listener(text);
    }
  }

  /** Resolves once every change made so far has been answered by the host. */
  whenSaved(): Promise<void> {
    if (!this.inFlight) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  /** Hands the whole set to the host now (the first start after an older version). */
  save(): void {
    if (!this.bridge) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.inFlight = true;
    const snapshot: Record<string, string> = {};
    for (const [key, value] of this.values) snapshot[key] = withoutSecrets(key, value);
    this.bridge.invoke("preferences_set", { values: snapshot }).then(
      () => {
        this.lastFailure = null;
        this.settled();
      },
      (reason) => {
        this.fail(failureText(reason));
        this.settled();
      },
    );
  }

  /** Tells the listener of a failure; the same failure again (each key typed) is told once. */
  fail(text: string): void {
    if (text === this.lastFailure) return;
    this.lastFailure = text;
    if (this.failureListener) this.failureListener(text);
    else this.unheardFailure = text;
  }

  private settled(): void {
    this.inFlight = false;
    if (this.again) {
      this.again = false;
      this.save();
      return;
    }
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const resolve of waiters) resolve();
  }

  private mirrorDo(work: (mirror: KeyValueStorage) => void): void {
    if (!this.mirror) return;
    try {
      work(this.mirror);
    } catch {
      // The page's storage is only the older versions' copy.
    }
  }
}

/**
 * Asks the host for its copy of the preferences, for `loadPreferences`. The
 * page asks before it evaluates the rest of its script, so that the host
 * reads the file meanwhile: the page draws nothing until it has the answer.
 */
export function requestPreferences(bridge: Bridge): Promise<unknown> {
  const request = bridge.invoke("preferences_get");
  // Its failure is read when the request is awaited, later than it may come.
  request.catch(() => undefined);
  return request;
}

/**
 * Reads the host's copy of the preferences. Without a host (a plain browser,
 * tests) the page's storage alone is used. Without a host copy yet, the
 * page's storage is its first content and is handed over at once. A damaged
 * host copy is replaced by the page's copy at the next change, and the user
 * is told.
 */
export async function loadPreferences(
  bridge: Bridge,
  pageStorage: KeyValueStorage | null,
  hostCopy: Promise<unknown> = requestPreferences(bridge),
): Promise<KeyValueStorage | null> {
  let stored: unknown;
  try {
    stored = await hostCopy;
  } catch (reason) {
    const text = failureText(reason);
    if (text === "Hôte indisponible" || text.startsWith("bridge: unknown command")) return pageStorage;
    const storage = new PreferenceStorage(bridge, ownKeys(pageStorage), pageStorage);
    storage.fail(text);
    return storage;
  }
  if (stored && typeof stored === "object" && !Array.isArray(stored)) {
    return new PreferenceStorage(bridge, stored as Record<string, string>, pageStorage);
  }
  const migrated = ownKeys(pageStorage);
  const storage = new PreferenceStorage(bridge, migrated, pageStorage);
  if (Object.keys(migrated).length > 0) storage.save();
  return storage;
}
