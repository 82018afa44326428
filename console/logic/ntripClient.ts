// The console's side of the correction (NTRIP) commands and events. Owned by
// the store, which installs the handlers.

import type { Bridge } from "./bridge";
import {
  readNtripStats,
  readNtripTraffic,
  readStatePayload,
  type NtripStatePayload,
  type NtripStatsPayload,
  type NtripTrafficPayload,
} from "./hostPayloads";
import { toNtripArgs, type RtkSettings } from "./rtkSettings";

export class NtripClient {
  onState: ((payload: NtripStatePayload) => void) | null = null;
  onTraffic: ((payload: NtripTrafficPayload) => void) | null = null;
  onStats: ((payload: NtripStatsPayload) => void) | null = null;

  private subscriptions: (() => void)[] = [];

  constructor(private readonly bridge: Bridge) {}

  init(): void {
    if (this.subscriptions.length > 0) return;
    this.subscriptions = [
      this.bridge.subscribe("ntrip-state", (e) => this.onState?.(readStatePayload(e.payload))),
      this.bridge.subscribe("ntrip-traffic", (e) => this.onTraffic?.(readNtripTraffic(e.payload))),
      this.bridge.subscribe("ntrip-stats", (e) => this.onStats?.(readNtripStats(e.payload))),
    ];
  }

  dispose(): void {
    for (const unsubscribe of this.subscriptions) unsubscribe();
    this.subscriptions = [];
  }

  /** Asks the caster once; resolves with its success message. */
  async test(settings: Readonly<RtkSettings>): Promise<string> {
    const reply = await this.bridge.invoke("ntrip_test", toNtripArgs(settings));
    return typeof reply === "string" ? reply : String(reply ?? "");
  }

  /** The caster's table of sources, as the host returns it (read with `readSourcetable`). */
  async sourcetable(settings: Readonly<RtkSettings>): Promise<unknown> {
    return this.bridge.invoke("ntrip_sourcetable", toNtripArgs(settings));
  }

  async start(settings: Readonly<RtkSettings>): Promise<void> {
    await this.bridge.invoke("ntrip_start", toNtripArgs(settings));
  }

  async stop(): Promise<void> {
    await this.bridge.invoke("ntrip_stop");
  }

  async setGga(line: string | null): Promise<void> {
    await this.bridge.invoke("ntrip_set_gga", { line });
  }
}
