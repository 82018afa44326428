// Paces how often the screens hear of store changes. A saturated link
// changes the store over a hundred times a second, and every change that
// reaches the screen costs the web engine a whole new frame: painting and
// compositing the window, which on a machine without a graphics driver is
// done in software and dwarfs everything the page itself does. Values shown
// at ten updates a second read just as well, so changes that arrive close
// together are shown together.
//
// The first change after a quiet spell goes out at once (a command reply or
// a single sentence is not delayed); later ones within the interval wait for
// its end and go out as one. A change made while the page handles the
// user's own input always goes out at once: a typed character must reach
// its field before the browser's input event is over, or the field would
// lose it.

export type Subscribe = (listener: () => void) => () => void;

/** Screens hear of store changes at most this often while data streams in; the host paces its events to the same interval. */
export const DISPLAY_INTERVAL_MS: number = __DISPLAY_INTERVAL_MS__;

export interface PacerClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** True while the page dispatches one of the user's input events. */
  handlingUserEvent(): boolean;
}

export const realClock: PacerClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  // The event being dispatched, if any; events from the host arrive in
  // evaluated scripts and timers, never inside a DOM event.
  handlingUserEvent: () => typeof window !== "undefined" && window.event !== undefined,
};

export interface DisplayPacer {
  /** Same contract as the store's own subscribe, with paced notifications;
   * the store is listened to only while some screen listens. */
  subscribe: Subscribe;
}

export function paceSubscriptions(source: Subscribe, intervalMs: number, clock: PacerClock = realClock): DisplayPacer {
  if (intervalMs <= 0) return { subscribe: source };

  const listeners = new Set<() => void>();
  let lastSent = -Infinity;
  let timer: unknown = null;

  const send = () => {
    timer = null;
    lastSent = clock.now();
    for (const listener of [...listeners]) listener();
  };
  const changed = () => {
    if (clock.handlingUserEvent()) {
      if (timer !== null) clock.clearTimeout(timer);
      send();
      return;
    }
    if (timer !== null) return;
    const wait = lastSent + intervalMs - clock.now();
    if (wait <= 0) send();
    else timer = clock.setTimeout(send, wait);
  };

  let unsubscribeSource: (() => void) | null = null;
  const subscribe: Subscribe = (listener) => {
    listeners.add(listener);
    unsubscribeSource ??= source(changed);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0) {
        // The screen may subscribe again later; until then nothing listens.
        unsubscribeSource?.();
        unsubscribeSource = null;
        if (timer !== null) clock.clearTimeout(timer);
        timer = null;
      }
    };
  };
  return { subscribe };
}
