// A scripted stand-in for the host, for the console's tests: commands answer
// from per-command scripts (a value, a rejection text, or a promise the test
// settles later), every invocation is recorded, and events are emitted to the
// subscribed handlers the way the host's batches deliver them.

import { EventHub, type Bridge, type ClosingHandler, type EventHandler } from "./bridge";
import type { CommandArgs, CommandArgsParam, CommandResult, HostCommand, HostEventMap, HostEventName } from "./hostCommands";

/**
 * A command's script. It gets the command's arguments; what it returns is not
 * held to the command's result type, so a test can answer with a malformed
 * value the way a faulty host would.
 */
export type CommandScript<C extends HostCommand = HostCommand> = (args: CommandArgs<C> & Record<string, unknown>) => unknown;

export interface Invocation {
  command: HostCommand;
  args: Record<string, unknown>;
}

const ANSWER_NULL: HostCommand[] = [
  "connect_serial",
  "disconnect_serial",
  "send_line",
  "ntrip_start",
  "ntrip_stop",
  "ntrip_set_gga",
  "bluetooth_power_on",
  "open_bluetooth_settings",
  "credential_get",
  "credential_set",
  "credential_delete",
  "recording_auto",
  "recording_delete",
  "recording_show",
  "recording_export",
  "replay_speed",
  "replay_pause",
  "replay_seek",
];

export class ScriptedBridge implements Bridge {
  readonly calls: Invocation[] = [];
  private readonly scripts = new Map<HostCommand, CommandScript>();
  private readonly hub = new EventHub();
  private subscriptionCount = 0;
  private closingHandler: ClosingHandler | null = null;

  constructor() {
    // What an idle host answers.
    for (const command of ANSWER_NULL) this.on(command, () => null);
    this.on("list_serial_ports", () => []);
    this.on("ntrip_test", () => "Connexion acceptée par le caster");
    this.on("bluetooth_status", () => ({ service: false, adapter: false, powered: false, settings: false }));
    this.on("recording_list", () => []);
    this.on("recording_stop", () => ({ active: false }));
  }

  /** Scripts a command; the script returns the value, throws the failure text, or returns a promise. */
  on<C extends HostCommand>(command: C, script: CommandScript<C>): this {
    this.scripts.set(command, script as CommandScript);
    return this;
  }

  /** Scripts a command to fail with `text`. */
  fail(command: HostCommand, text: string): this {
    return this.on(command, () => {
      throw text;
    });
  }

  invoke<C extends HostCommand>(command: C, ...given: CommandArgsParam<C>): Promise<CommandResult<C>> {
    const args = (given[0] ?? {}) as CommandArgs<C> & Record<string, unknown>;
    this.calls.push({ command, args });
    const script = this.scripts.get(command);
    if (!script) return Promise.reject(`commande inconnue : ${command}`);
    try {
      return Promise.resolve(script(args) as CommandResult<C>);
    } catch (reason) {
      return Promise.reject(reason);
    }
  }

  subscribe<E extends HostEventName>(event: E, handler: EventHandler<HostEventMap[E]>): () => void {
    this.subscriptionCount++;
    const unsubscribe = this.hub.subscribe(event, handler);
    return () => {
      this.subscriptionCount--;
      unsubscribe();
    };
  }

  onClosing(handler: ClosingHandler | null): void {
    this.closingHandler = handler;
  }

  /** What the host awaits before it closes the window. */
  closing(): Promise<void> {
    return this.closingHandler ? this.closingHandler() : Promise.resolve();
  }

  get activeSubscriptions(): number {
    return this.subscriptionCount;
  }

  /** Delivers one event; the payload may be malformed on purpose. */
  emit(event: HostEventName, payload: unknown): void {
    this.hub.deliver([[event, payload]]);
  }

  callsOf(command: HostCommand): Record<string, unknown>[] {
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
