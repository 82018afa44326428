// The console's side of the host bridge: commands travel to the host through
// the web view's message handler and answer with a promise; events arrive in
// batches through a global entry point the host calls.

export type EventPayload = unknown;
export interface HostEvent<P = EventPayload> {
  event: string;
  payload: P;
}
export type EventHandler<P = EventPayload> = (event: HostEvent<P>) => void;

/** What the store needs of the host; tests hand the store a double of it. */
export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  subscribe<P = EventPayload>(event: string, handler: EventHandler<P>): () => void;
}

interface HostReply {
  ok: boolean;
  value?: unknown;
  error?: string;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __steloBridge?: { deliver(batch: [string, unknown][]): void };
  }
}

const HANDLER_NAME = "stelo";

function hostHandler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.[HANDLER_NAME];
}

/** Turns the host's reply text into the command's value or failure text. */
export function settleReply(raw: unknown): unknown {
  let reply: HostReply;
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

  /** Hands every event of a batch to its listeners, in order. One failing
   *  listener must not keep the others or later events from running. */
  deliver(batch: [string, unknown][]): void {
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

  constructor() {
    if (typeof window !== "undefined") {
      window.__steloBridge = { deliver: (batch) => this.hub.deliver(batch) };
    }
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = hostHandler();
    if (!handler) throw "Hôte indisponible";
    const raw = await handler.postMessage(JSON.stringify({ cmd: command, args }));
    return settleReply(raw) as T;
  }

  subscribe<P>(event: string, handler: EventHandler<P>): () => void {
    const unsubscribe = this.hub.subscribe(event, handler);
    this.announceReady();
    return unsubscribe;
  }

  /** Tells the host the page can take events; it holds them until then. */
  announceReady(): void {
    if (this.announced) return;
    const handler = hostHandler();
    if (!handler) return;
    this.announced = true;
    handler.postMessage(JSON.stringify({ cmd: "__bridge_ready", args: {} })).catch(() => {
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

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return hostBridge().invoke<T>(command, args);
}

export function subscribe<P = EventPayload>(event: string, handler: EventHandler<P>): () => void {
  return hostBridge().subscribe(event, handler);
}
