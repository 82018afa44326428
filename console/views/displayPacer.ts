// Paces how often the screens hear of store changes. A saturated link
// changes the store hundreds of times a second, and every change that
// reaches the screen costs the web engine a new frame: painting the parts
// that changed, which on a machine without a graphics driver is done in
// software and dwarfs everything the page itself does. The display cannot
// show more than one state per frame anyway.
//
// So changes are told on the display's next frame, all of them at once:
// the screens redraw what changed inside that frame's update and the engine
// paints it in the same frame, at most one redraw per frame, none while
// nothing changes. Drawings made outside React (the horizon's canvas) ask
// for the same frame through `onNextFrame` and run after the screens have
// taken that frame's changes, so they draw the state the text beside them
// shows. A change made while the page handles the user's own input always
// goes out at once: a typed character must reach its field before the
// browser's input event is over, or the field would lose it.
//
// A fixed interval is kept too (tests and benchmarks measure the earlier
// design with it): the first change after a quiet spell goes out at once,
// later ones within the interval wait for its end and go out as one.

export type Subscribe = (listener: () => void) => () => void;

/** A subscription that may name what its listener shows (`selected`, read
 * from the current state): on display frames, a change that leaves every
 * such value as it was (by Object.is) asks for no frame. With `holdMs`, a
 * change of that value within `holdMs` of its last asks for a frame only
 * once that time is over (a running count: it is still shown on any frame
 * asked for meanwhile). */
export type SelectiveSubscribe = (listener: () => void, selected?: () => unknown, holdMs?: number) => () => void;

interface Selection {
  read: () => unknown;
  holdMs: number;
  /** The value when its listener was last told, and when that value was first told. */
  shown: unknown;
  shownSince: number;
}

/** A drawing run on a frame, with the frame's time (ms, the page's clock). */
export type FrameCallback = (time: number) => void;

/** How the screens hear of changes: on each display frame, every `n` ms, or of each change at once (0). */
export type DisplayPacing = "frame" | number;

export interface PacerClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestFrame(run: FrameCallback): unknown;
  cancelFrame(handle: unknown): void;
  /** True while the page dispatches one of the user's input events. */
  handlingUserEvent(): boolean;
}

export const realClock: PacerClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
  // The event being dispatched, if any; events from the host arrive in
  // evaluated scripts and timers, never inside a DOM event.
  handlingUserEvent: () => typeof window !== "undefined" && window.event !== undefined,
};

export interface DisplayPacer {
  /** Same contract as the store's own subscribe, with paced notifications;
   * the store is listened to only while some screen listens. */
  subscribe: SelectiveSubscribe;
  /** Runs `draw` once on the next frame, after that frame's notifications
   * and the redraws they cause; returns a function that cancels it. */
  onNextFrame(draw: FrameCallback): () => void;
}

/** The page's pacing when the address asks for none: `?display-interval=MS` selects a fixed interval. */
export function pacingFromAddress(search: string): DisplayPacing {
  const ms = Number(new URLSearchParams(search).get("display-interval"));
  return Number.isInteger(ms) && ms > 0 ? ms : "frame";
}

export function paceSubscriptions(source: Subscribe, pacing: DisplayPacing, clock: PacerClock = realClock): DisplayPacer {
  // Each listener with what it showed when last told (null: it names nothing).
  const listeners = new Map<() => void, Selection | null>();
  let unsubscribeSource: (() => void) | null = null;
  let stopPacing = () => {};
  let changed: () => void = () => {};
  // A held change looks again when its hold ends.
  let holdTimer: unknown = null;
  let holdDue = Infinity;
  const lookAgainIn = (ms: number) => {
    const due = clock.now() + ms;
    if (holdTimer !== null && holdDue <= due) return;
    if (holdTimer !== null) clock.clearTimeout(holdTimer);
    holdDue = due;
    holdTimer = clock.setTimeout(() => {
      holdTimer = null;
      holdDue = Infinity;
      changed();
    }, ms);
  };
  const stopHolding = () => {
    if (holdTimer !== null) clock.clearTimeout(holdTimer);
    holdTimer = null;
    holdDue = Infinity;
  };

  const tell = () => {
    for (const [listener, selection] of [...listeners]) {
      if (selection) {
        const value = readSafely(selection.read);
        if (!Object.is(value, selection.shown)) {
          selection.shown = value;
          selection.shownSince = clock.now();
        }
      }
      listener();
    }
  };
  // A saturated link changes the store some 60 times a second, mostly in
  // values the screen on show does not select (the terminal's lines on the
  // dashboard, everything on the about screen): each frame asked for costs
  // the engine a rendering update and the window's process a display tick.
  const anyShownChanged = () => {
    let held = Infinity;
    for (const selection of listeners.values()) {
      if (selection === null) return true;
      const value = readSafely(selection.read);
      if (value !== UNREADABLE && Object.is(value, selection.shown)) continue;
      const wait = selection.shownSince + selection.holdMs - clock.now();
      if (!(wait > 0)) return true;
      held = Math.min(held, wait);
    }
    if (held !== Infinity) lookAgainIn(held);
    return false;
  };
  const subscribeWith =
    (): SelectiveSubscribe =>
    (listener, selected, holdMs = 0) => {
      listeners.set(listener, selected ? { read: selected, holdMs, shown: readSafely(selected), shownSince: -Infinity } : null);
      unsubscribeSource ??= source(changed);
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) {
          // The screen may subscribe again later; until then nothing listens.
          unsubscribeSource?.();
          unsubscribeSource = null;
          stopPacing();
        }
      };
    };

  // One animation-frame callback serves the notifications and the drawings.
  let frame: unknown = null;
  let tellOnFrame = false;
  let draws: FrameCallback[] = [];
  // From a frame's notifications to its drawings: a drawing asked for by
  // the redraw they caused (new values for a canvas) joins this frame.
  let beforeDraws = false;
  const runFrame = (time: number) => {
    frame = null;
    beforeDraws = true;
    if (tellOnFrame) {
      tellOnFrame = false;
      tell();
    }
    // React redraws what the notifications changed in a microtask queued
    // while they ran; this one comes after it, still inside the frame.
    queueMicrotask(() => {
      beforeDraws = false;
      const due = draws;
      draws = [];
      if (due.length > 0) runDraws(due, time);
    });
  };
  const requestFrame = () => {
    frame ??= clock.requestFrame(runFrame);
  };
  const onNextFrame = (draw: FrameCallback) => {
    draws.push(draw);
    if (!beforeDraws) requestFrame();
    return () => {
      draws = draws.filter((d) => d !== draw);
    };
  };

  if (pacing === "frame") {
    changed = () => {
      if (clock.handlingUserEvent()) {
        tellOnFrame = false;
        tell();
        return;
      }
      if (tellOnFrame || !anyShownChanged()) return;
      tellOnFrame = true;
      requestFrame();
    };
    stopPacing = () => {
      stopHolding();
      tellOnFrame = false;
      if (frame !== null && draws.length === 0) {
        clock.cancelFrame(frame);
        frame = null;
      }
    };
    return { subscribe: subscribeWith(), onNextFrame };
  }

  if (pacing <= 0) return { subscribe: source, onNextFrame };

  let lastSent = -Infinity;
  let timer: unknown = null;
  const send = () => {
    timer = null;
    lastSent = clock.now();
    tell();
  };
  changed = () => {
    if (clock.handlingUserEvent()) {
      if (timer !== null) clock.clearTimeout(timer);
      send();
      return;
    }
    if (timer !== null) return;
    const wait = lastSent + pacing - clock.now();
    if (wait <= 0) send();
    else timer = clock.setTimeout(send, wait);
  };
  stopPacing = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  return { subscribe: subscribeWith(), onNextFrame };
}

/** A selection that fails to read counts as changed: its screen finds out. */
const UNREADABLE = Symbol("unreadable");
function readSafely(read: () => unknown): unknown {
  try {
    return read();
  } catch {
    return UNREADABLE;
  }
}

function runDraws(due: FrameCallback[], time: number): void {
  for (const draw of due) {
    try {
      draw(time);
    } catch (error) {
      // One failing drawing must not stop the others; the page still hears of it.
      setTimeout(() => {
        throw error;
      });
    }
  }
}
