// The console's side of the host bridge: commands travel to the host through
// the web view's message handler and answer with a promise; events arrive in
// batches through a global entry point the host calls. The names, arguments
// and results are those of the map in hostCommands.ts.

import {
  BRIDGE_READY_COMMAND,
  HOST_EVENT_ENTRY,
  HOST_MESSAGE_HANDLER,
  type CommandArgsParam,
  type CommandResult,
  type HostCommand,
  type HostEventBatch,
  type HostEventMap,
  type HostEventName,
  type HostReply,
  type HostRequest,
} from "./hostCommands";

export type EventPayload = unknown;
export interface HostEvent<P = EventPayload> {
  event: string;
  payload: P;
}
export type EventHandler<P = EventPayload> = (event: HostEvent<P>) => void;

/** What the store needs of the host; tests hand the store a double of it. */
export interface Bridge {
  invoke<C extends HostCommand>(command: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>>;
  subscribe<E extends HostEventName>(event: E, handler: EventHandler<HostEventMap[E]>): () => void;
  /**
   * Names what the host awaits when its window is about to close: the
   * page's last writes. The host waits a short while only.
   */
  onClosing?(handler: ClosingHandler | null): void;
}

export type ClosingHandler = () => Promise<void>;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface HostWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

function hostHandler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : (window as HostWindow).webkit?.messageHandlers?.[HOST_MESSAGE_HANDLER];
}

function post<C extends HostCommand>(handler: MessageHandler, request: HostRequest<C>): Promise<unknown> {
  return handler.postMessage(JSON.stringify(request));
}

/** Turns the host's reply text into the command's value or failure text. */
export function settleReply(raw: unknown): unknown {
  // Read loosely: a reply that is not a `HostReply` is unreadable, not a crash.
  let reply: Partial<{ ok: boolean; value: unknown; error: unknown }> | null;
  try {
    reply = typeof raw === "string" ? (JSON.parse(raw) as HostReply) : (raw as HostReply);
  } catch {
    throw "Réponse illisible de l'hôte";
  }
  if (reply && reply.ok) return reply.value ?? null;
  throw reply && typeof reply.error === "string" ? reply.error : "Réponse illisible de l'hôte";
}

export class EventHub {
  private listeners = new Map<string, Set<EventHandler>>();

  subscribe<P>(event: string, handler: EventHandler<P>): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    return () => {
      set!.delete(h);
    };
  }

  /** A batch as its JSON text. Text that is not a list of events is dropped. */
  deliverText(text: string): void {
    let batch: unknown;
    try {
      batch = JSON.parse(text);
    } catch {
      console.error("unreadable event batch");
      return;
    }
    if (!Array.isArray(batch)) return;
    this.deliver(batch.filter((e): e is [string, unknown] => Array.isArray(e) && typeof e[0] === "string"));
  }

  /** Hands every event of a batch to its listeners, in order. One failing
   *  listener must not keep the others or later events from running. */
  deliver(batch: HostEventBatch): void {
    for (const [event, payload] of batch) {
      const set = this.listeners.get(event);
      if (!set) continue;
      for (const handler of [...set]) {
        try {
          handler({ event, payload });
        } catch (error) {
          console.error(`listener of ${event} failed`, error);
        }
      }
    }
  }
}

class HostBridge implements Bridge {
  private hub = new EventHub();
  private announced = false;
  private closingHandler: ClosingHandler | null = null;

  constructor() {
    if (typeof window !== "undefined") {
      const entry: { deliver(batch: HostEventBatch): void; deliverText(text: string): void; closing(): Promise<void> } = {
        deliver: (batch) => this.hub.deliver(batch),
        deliverText: (text) => this.hub.deliverText(text),
        closing: () => (this.closingHandler ? this.closingHandler() : Promise.resolve()),
      };
      (window as unknown as Record<string, unknown>)[HOST_EVENT_ENTRY] = entry;
    }
  }

  async invoke<C extends HostCommand>(command: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>> {
    const handler = hostHandler();
    if (!handler) throw "Hôte indisponible";
    const raw = await post(handler, { cmd: command, args: args[0] ?? {} } as HostRequest<C>);
    return settleReply(raw) as CommandResult<C>;
  }

  subscribe<E extends HostEventName>(event: E, handler: EventHandler<HostEventMap[E]>): () => void {
    const unsubscribe = this.hub.subscribe(event, handler);
    this.announceReady();
    return unsubscribe;
  }

  onClosing(handler: ClosingHandler | null): void {
    this.closingHandler = handler;
  }

  /** Tells the host the page can take events; it holds them until then. */
  announceReady(): void {
    if (this.announced) return;
    const handler = hostHandler();
    if (!handler) return;
    this.announced = true;
    post(handler, { cmd: BRIDGE_READY_COMMAND, args: {} }).catch(() => {
      this.announced = false;
    });
  }
}

let instance: HostBridge | undefined;

/** The bridge to the real host (created on first use). */
export function hostBridge(): Bridge & { announceReady(): void } {
  instance ??= new HostBridge();
  return instance;
}

export function invoke<C extends HostCommand>(command: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>> {
  return hostBridge().invoke(command, ...args);
}

export function subscribe<E extends HostEventName>(event: E, handler: EventHandler<HostEventMap[E]>): () => void {
  return hostBridge().subscribe(event, handler);
}
