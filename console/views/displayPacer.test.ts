import { describe, expect, it } from "vitest";
import { paceSubscriptions, type PacerClock, type Subscribe } from "./displayPacer";

// A hand-driven clock: timers run only when the test moves time on.
function manualClock() {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let nextId = 1;
  let userEvent = false;
  const clock: PacerClock = {
    handlingUserEvent: () => userEvent,
    now: () => now,
    setTimeout: (run, ms) => {
      const id = nextId++;
      timers.push({ at: now + ms, run, id });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((t) => t !== due);
      now = due.at;
      due.run();
    }
    now = end;
  };
  const duringUserEvent = (work: () => void) => {
    userEvent = true;
    try {
      work();
    } finally {
      userEvent = false;
    }
  };
  return { clock, advance, duringUserEvent, pending: () => timers.length };
}

function source() {
  const listeners = new Set<() => void>();
  const subscribe: Subscribe = (l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  };
  return { subscribe, change: () => [...listeners].forEach((l) => l()), count: () => listeners.size };
}

describe("paceSubscriptions", () => {
  it("tells of a lone change at once, and of a burst once per interval with its last change included", () => {
    const { clock, advance } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, 100, clock);
    const heard: number[] = [];
    pacer.subscribe(() => heard.push(clock.now()));

    store.change(); // quiet before: at once
    expect(heard).toEqual([0]);

    // A change every 10 ms for half a second: one notice per 100 ms.
    for (let t = 10; t <= 500; t += 10) {
      advance(10);
      store.change();
    }
    advance(100);
    expect(heard).toEqual([0, 100, 200, 300, 400, 500, 600]);

    // Quiet again: the next change goes out at once.
    advance(1000);
    const before = heard.length;
    store.change();
    expect(heard).toHaveLength(before + 1);
  });

  it("tells of a change made while handling the user's input at once, even in a burst, and drops the waiting notice", () => {
    const { clock, advance, duringUserEvent, pending } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, 100, clock);
    const heard: number[] = [];
    pacer.subscribe(() => heard.push(clock.now()));
    store.change();
    advance(10);
    store.change(); // streamed data: waits for 100 ms
    expect(heard).toEqual([0]);
    advance(10);
    duringUserEvent(() => store.change()); // a keystroke: now, and it carries the waiting change too
    expect(heard).toEqual([0, 20]);
    expect(pending()).toBe(0);
    advance(10);
    duringUserEvent(() => store.change());
    expect(heard).toEqual([0, 20, 30]);
  });

  it("shares one store subscription, drops it with the last listener, and leaves no timer behind", () => {
    const { clock, advance, pending } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, 100, clock);
    let a = 0;
    let b = 0;
    const offA = pacer.subscribe(() => a++);
    const offB = pacer.subscribe(() => b++);
    expect(store.count()).toBe(1);
    store.change();
    store.change(); // within the interval: waits
    expect([a, b]).toEqual([1, 1]);
    offA();
    offB();
    expect(store.count()).toBe(0);
    expect(pending()).toBe(0);
    advance(500);
    expect([a, b]).toEqual([1, 1]);
  });

  it("passes the store's own subscribe through when no interval is set", () => {
    const store = source();
    expect(paceSubscriptions(store.subscribe, 0).subscribe).toBe(store.subscribe);
  });
});
