// A scripted stand-in for the host, for the console's tests: commands answer
// from per-command scripts (a value, a rejection text, or a promise the test
// settles later), every invocation is recorded, and events are emitted to the
// subscribed handlers the way the host's batches deliver them.

import { EventHub, type Bridge, type EventHandler } from "./bridge";

export type CommandScript = (args: Record<string, unknown>) => unknown;

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

export class ScriptedBridge implements Bridge {
  readonly calls: Invocation[] = [];
  private readonly scripts = new Map<string, CommandScript>();
  private readonly hub = new EventHub();
  private subscriptionCount = 0;

  constructor() {
    // What an idle host answers.
    this.on("list_serial_ports", () => []);
    for (const command of ["connect_serial", "disconnect_serial", "send_line", "ntrip_start", "ntrip_stop", "ntrip_set_gga", "bluetooth_power_on", "open_bluetooth_settings"]) {
      this.on(command, () => null);
    }
    this.on("ntrip_test", () => "Connexion acceptée par le caster");
    this.on("credential_get", () => null);
    this.on("credential_set", () => null);
    this.on("credential_delete", () => null);
    this.on("bluetooth_status", () => ({ service: false, adapter: false, powered: false, settings: false }));
    for (const command of ["recording_auto", "recording_delete", "recording_show"]) this.on(command, () => null);
    this.on("recording_list", () => []);
    this.on("recording_stop", () => ({ active: false }));
    for (const command of ["replay_speed", "replay_pause", "replay_seek"]) this.on(command, () => null);
  }

  /** Scripts a command; the script returns the value, throws the failure text, or returns a promise. */
  on(command: string, script: CommandScript): this {
    this.scripts.set(command, script);
    return this;
  }

  /** Scripts a command to fail with `text`. */
  fail(command: string, text: string): this {
    return this.on(command, () => {
      throw text;
    });
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const script = this.scripts.get(command);
    if (!script) return Promise.reject(`commande inconnue : ${command}`);
    try {
      return Promise.resolve(script(args) as T);
    } catch (reason) {
      return Promise.reject(reason);
    }
  }

  subscribe<P>(event: string, handler: EventHandler<P>): () => void {
    this.subscriptionCount++;
    const unsubscribe = this.hub.subscribe(event, handler);
    return () => {
      this.subscriptionCount--;
      unsubscribe();
    };
  }

  get activeSubscriptions(): number {
    return this.subscriptionCount;
  }

  emit(event: string, payload: unknown): void {
    this.hub.deliver([[event, payload]]);
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  /** The lines sent to the antenna, in order. */
  sentLines(): string[] {
    return this.callsOf("send_line").map((a) => String(a.line));
  }
}

export class MemoryStorage {
  readonly values = new Map<string, string>();

  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.values.set(k, v);
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.values.set(key, String(value));
  }

  removeItem(key: string): void {
    this.values.delete(key);
  }
}
