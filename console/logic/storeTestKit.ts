// Builds a store on a scripted host for the store's tests.
import { vi } from "vitest";
import { MemoryStorage, ScriptedBridge } from "./scriptedBridge";
import { AppStore } from "./store";
import { SerialTransport } from "./serialTransport";

export interface Rig {
  bridge: ScriptedBridge;
  storage: MemoryStorage;
  store: AppStore;
  /** Publications seen by a subscriber since the rig was made (or reset). */
  publications: { count: number };
}

export interface RigOptions {
  stored?: Record<string, string>;
  script?: (bridge: ScriptedBridge) => void;
  translate?: (key: string) => string;
  /** false: the store is made but not started. */
  start?: boolean;
}

export function makeRig(options: RigOptions = {}): Rig {
  const bridge = new ScriptedBridge();
  options.script?.(bridge);
  const storage = new MemoryStorage(options.stored);
  const store = new AppStore({ transport: new SerialTransport(bridge), storage, translate: options.translate });
  const publications = { count: 0 };
  store.subscribe(() => publications.count++);
  if (options.start !== false) store.start();
  return { bridge, storage, store, publications };
}

/** Lets pending promise continuations run without moving the clock. */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

/** A promise the test settles by hand, for commands that must stay in flight. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function terminalTexts(store: AppStore): string[] {
  return store.getState().consoleMessages.map((m) => m.text);
}

export function serialState(bridge: ScriptedBridge, state: string, message: string | null = null): void {
  bridge.emit("serial-state", { state, message });
}
