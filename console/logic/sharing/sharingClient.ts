// The console's side of sharing: the host runs the outputs whatever the page
// does, and reports their state in "sharing-state" events; this keeps the
// latest one for the Sharing screen and sends the user's choices.

import type { Bridge } from "../bridge";
import { failureText } from "../hostPayloads";
import { readSharingState, type SharingState } from "./sharingState";

export interface SharingSnapshot {
  state: SharingState | null;
  /** Why the last status request or change failed; null once one succeeds. */
  failure: string | null;
}

const EMPTY: SharingSnapshot = Object.freeze({ state: null, failure: null });

export class SharingClient {
  private snapshot: SharingSnapshot = EMPTY;
  private readonly listeners = new Set<() => void>();
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly bridge: Bridge) {}

  /** Listens to the host's events and asks for the state once; later calls do nothing. */
  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.bridge.subscribe("sharing-state", (event) => this.take(event.payload));
    void this.bridge.invoke("sharing_status").then(
      (value) => this.take(value),
      (reason: unknown) => this.publish({ ...this.snapshot, failure: failureText(reason) }),
    );
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SharingSnapshot => this.snapshot;

  /** Sends only the members that change; the host merges them and answers with the whole state. */
  async set(change: Record<string, unknown>): Promise<void> {
    try {
      this.take(await this.bridge.invoke("sharing_set", { settings: change }));
    } catch (reason) {
      this.publish({ ...this.snapshot, failure: failureText(reason) });
    }
  }

  private take(payload: unknown): void {
    const state = readSharingState(payload);
    if (state) this.publish({ state, failure: null });
  }

  private publish(next: SharingSnapshot): void {
    this.snapshot = next;
    for (const listener of this.listeners) listener();
  }
}
