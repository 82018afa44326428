import { describe, expect, it } from "vitest";
import { paceSubscriptions, pacingFromAddress, type FrameCallback, type PacerClock, type Subscribe } from "./displayPacer";

// A hand-driven clock: timers run only when the test moves time on, frames
// only when the test shows one.
function manualClock() {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let frames: { run: FrameCallback; id: number }[] = [];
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
    requestFrame: (run) => {
      const id = nextId++;
      frames.push({ run, id });
      return id;
    },
    cancelFrame: (id) => {
      frames = frames.filter((f) => f.id !== id);
    },
  };
  // One display frame, with the microtasks its callbacks queued, as a browser runs them.
  const frame = async () => {
    const due = frames;
    frames = [];
    for (const f of due) f.run(now);
    await Promise.resolve();
    await Promise.resolve();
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
  return { clock, advance, duringUserEvent, frame, pending: () => timers.length, framesAsked: () => frames.length };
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

describe("paceSubscriptions on display frames", () => {
  it("tells of every change since the last frame once on the next frame, and asks for no frame while nothing changes", async () => {
    const { clock, frame, framesAsked, duringUserEvent } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    let heard = 0;
    pacer.subscribe(() => heard++);
    expect(framesAsked()).toBe(0);

    store.change();
    store.change();
    store.change();
    expect(heard).toBe(0);
    expect(framesAsked()).toBe(1);
    await frame();
    expect(heard).toBe(1);

    await frame(); // nothing changed: no notice, and no further frame asked for
    expect(heard).toBe(1);
    expect(framesAsked()).toBe(0);

    duringUserEvent(() => store.change()); // a keystroke reaches its field at once
    expect(heard).toBe(2);
    await frame();
    expect(heard).toBe(2);
  });

  it("asks for no frame while a change leaves what every listener selected as it was", async () => {
    const { clock, frame, framesAsked } = manualClock();
    const store = source();
    const state = { heading: 10, lines: 0 };
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    let heard = 0;
    const off = pacer.subscribe(
      () => heard++,
      () => state.heading,
    );
    const update = (next: Partial<typeof state>) => {
      Object.assign(state, next);
      store.change();
    };

    update({ lines: 1 });
    update({ lines: 2 });
    expect(framesAsked()).toBe(0);
    update({ heading: 11 });
    update({ heading: 10 }); // back again before the frame: the frame still comes, the screen reads its value itself
    expect(framesAsked()).toBe(1);
    await frame();
    expect(heard).toBe(1);
    update({ lines: 3 });
    expect(framesAsked()).toBe(0);
    update({ heading: 12 });
    await frame();
    expect(heard).toBe(2);

    // A listener that names nothing hears of every change, and so do the others then.
    pacer.subscribe(() => heard++);
    update({ lines: 4 });
    expect(framesAsked()).toBe(1);
    await frame();
    expect(heard).toBe(4);
    off();

    // A selection that fails to read counts as changed.
    const other = source();
    paceSubscriptions(other.subscribe, "frame", clock).subscribe(
      () => {},
      () => {
        throw new Error("gone");
      },
    );
    await frame();
    other.change();
    expect(framesAsked()).toBe(1);
  });

  it("holds a running count's frame until its interval is over, and shows it on any frame asked for meanwhile", async () => {
    const { clock, frame, framesAsked, advance, pending } = manualClock();
    const store = source();
    const state = { bytes: 0, heading: 10 };
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    const heard: string[] = [];
    const offCount = pacer.subscribe(
      () => heard.push(`count ${state.bytes}`),
      () => state.bytes,
      100,
    );
    const update = (next: Partial<typeof state>) => {
      Object.assign(state, next);
      store.change();
    };

    update({ bytes: 1 }); // the first change goes on the next frame
    await frame();
    expect(heard).toEqual(["count 1"]);
    advance(10);
    update({ bytes: 2 });
    update({ bytes: 3 });
    expect(framesAsked()).toBe(0);
    advance(89);
    expect(framesAsked()).toBe(0);
    advance(1); // 100 ms after the count was shown
    expect(framesAsked()).toBe(1);
    await frame();
    expect(heard).toEqual(["count 1", "count 3"]);

    // Another value's frame shows the count too, whose hold then starts again.
    pacer.subscribe(
      () => heard.push(`heading ${state.heading}`),
      () => state.heading,
    );
    advance(20);
    update({ bytes: 4 });
    update({ heading: 11 });
    await frame();
    expect(heard.slice(-2)).toEqual(["count 4", "heading 11"]);
    advance(20);
    update({ bytes: 5 });
    expect(framesAsked()).toBe(0);
    offCount();
    advance(100);
    expect(framesAsked()).toBe(0); // the heading's selection is as it was shown
    expect(pending()).toBe(0);
  });

  it("runs a drawing after the frame's notices and the redraw they queued, so it draws the state they show", async () => {
    const { clock, frame } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    let state = 0;
    let rendered = 0;
    // React answers a notice by rendering in a microtask.
    pacer.subscribe(() => queueMicrotask(() => (rendered = state)));
    const drawn: number[] = [];
    const draw = () => {
      drawn.push(rendered);
      pacer.onNextFrame(draw); // an animation asks for each next frame
    };
    pacer.onNextFrame(draw);

    state = 1;
    store.change();
    await frame();
    expect(drawn).toEqual([1]);
    await frame();
    expect(drawn).toEqual([1, 1]);
    state = 2;
    store.change();
    await frame();
    expect(drawn).toEqual([1, 1, 2]);
  });

  it("runs a drawing that the frame's redraw asked for in that same frame, and asks for no frame of its own", async () => {
    const { clock, frame, framesAsked } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    const drawn: number[] = [];
    let state = 0;
    // A canvas hears of new values when React redraws, and asks for a drawing then.
    pacer.subscribe(() => queueMicrotask(() => pacer.onNextFrame(() => drawn.push(state))));
    state = 1;
    store.change();
    await frame();
    expect(drawn).toEqual([1]);
    expect(framesAsked()).toBe(0);
  });

  it("cancels a drawing, and drops the store and the waiting frame with the last listener", async () => {
    const { clock, frame, framesAsked } = manualClock();
    const store = source();
    const pacer = paceSubscriptions(store.subscribe, "frame", clock);
    let drawn = 0;
    const cancel = pacer.onNextFrame(() => drawn++);
    cancel();
    let heard = 0;
    const off = pacer.subscribe(() => heard++);
    store.change();
    off();
    expect(store.count()).toBe(0);
    expect(framesAsked()).toBe(0);
    await frame();
    expect([heard, drawn]).toEqual([0, 0]);
  });
});

describe("pacingFromAddress", () => {
  it.each([
    ["", "frame"],
    ["?display-interval=100", 100],
    ["?display-interval=0", "frame"],
    ["?display-interval=-5", "frame"],
    ["?display-interval=abc", "frame"],
    ["?lang=fr&display-interval=40", 40],
  ])("%s gives %s", (search, pacing) => {
    expect(pacingFromAddress(search)).toBe(pacing);
  });
});
