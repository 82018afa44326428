// The store's core: the one state object and its publication, the page's
// storage, the translation lookup, the clock and the timers. The slices
// (connection, terminal, corrections, recording, calibration, device
// settings) each hold their own part of the work and reach the state only
// through this.
//
// Every change replaces the state object. Changes made inside `batch` are
// published together, once, when the outermost batch ends.

import { MAX_PREFERENCE_CHARS } from "./preferences";
import type { AppState, AppValues, KeyValueStorage } from "./storeState";

export type Handle = ReturnType<typeof setTimeout>;

/**
 * The timers the store started, so that `dispose` can clear every one. A
 * sleep that is cleared resolves at once: the loop awaiting it then sees
 * that it was cancelled and ends, rather than waiting forever.
 */
export class OwnedTimers {
  private readonly timeouts = new Map<Handle, (() => void) | null>();
  private readonly intervals = new Set<ReturnType<typeof setInterval>>();

  /** Runs `work` once after `ms`, unless cancelled first. */
  after(ms: number, work: () => void): Handle {
    const handle = setTimeout(() => {
      this.timeouts.delete(handle);
      work();
    }, ms);
    this.timeouts.set(handle, null);
    return handle;
  }

  /** Drops a pending `after`; a handle that already ran is ignored. */
  cancel(handle: Handle | null): void {
    if (handle === null || !this.timeouts.has(handle)) return;
    clearTimeout(handle);
    this.timeouts.delete(handle);
  }

  /** Runs `work` every `ms` until `stop` or `clear`. */
  every(ms: number, work: () => void): ReturnType<typeof setInterval> {
    const handle = setInterval(work, ms);
    this.intervals.add(handle);
    return handle;
  }

  stop(handle: ReturnType<typeof setInterval>): void {
    clearInterval(handle);
    this.intervals.delete(handle);
  }

  sleep(ms: number): Promise<void> {
    return new Promise<void>((resolve) => {
      const handle = setTimeout(() => {
        this.timeouts.delete(handle);
        resolve();
      }, ms);
      this.timeouts.set(handle, resolve);
    });
  }

  /** Clears every pending timer; pending sleeps resolve. */
  clear(): void {
    const wakes: (() => void)[] = [];
    for (const [handle, wake] of this.timeouts) {
      clearTimeout(handle);
      if (wake) wakes.push(wake);
    }
    this.timeouts.clear();
    for (const handle of this.intervals) clearInterval(handle);
    this.intervals.clear();
    for (const wake of wakes) wake();
  }
}

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export interface StoreCoreOptions {
  /** The page's persistent storage; undefined takes localStorage when there is one. */
  storage?: KeyValueStorage | null;
  translate?: (key: string) => string;
  now?: () => number;
}

export class StoreCore {
  private current!: AppState;
  private readonly listeners = new Set<() => void>();
  private batchDepth = 0;
  private dirty = false;

  readonly storage: KeyValueStorage | null;
  readonly t: (key: string) => string;
  readonly now: () => number;
  readonly timers = new OwnedTimers();
  /** Values to lay over the state just before each publication (the terminal's pending lines). */
  beforePublish: (() => Partial<AppValues> | null) | null = null;

  constructor(options: StoreCoreOptions) {
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.t = options.translate ?? ((key) => key);
    this.now = options.now ?? Date.now;
  }

  /** Sets the first state, once the slices have given their values and operations. */
  init(state: AppState): void {
    this.current = state;
  }

  get state(): AppState {
    return this.current;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replaces some values; published at once unless a batch is open. */
  setState(patch: Partial<AppValues>): void {
    this.current = { ...this.current, ...patch };
    this.dirty = true;
    this.publish();
  }

  batch(work: () => void): void {
    this.batchDepth++;
    try {
      work();
    } finally {
      this.batchDepth--;
      this.publish();
    }
  }

  publish(): void {
    if (this.batchDepth > 0) return;
    const pending = this.beforePublish?.();
    if (pending) {
      this.current = { ...this.current, ...pending };
      this.dirty = true;
    }
    if (!this.dirty) return;
    this.dirty = false;
    for (const listener of [...this.listeners]) listener();
  }

  /** A stored value; one too long to be ours reads as none (the page's storage is input too). */
  read(key: string): string | null {
    try {
      const value = this.storage?.getItem(key) ?? null;
      return value !== null && value.length <= MAX_PREFERENCE_CHARS ? value : null;
    } catch {
      return null;
    }
  }

  write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // A refused or full storage loses the preference for the next start only.
    }
  }
}
