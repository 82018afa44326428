// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { linesAfter, useJumpScroll, type JumpClock } from "./jumpScroll";

afterEach(cleanup);

const INTERVAL = 250;
const ROWS = 40;

const lines = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: from + i }));

function manualClock() {
  let now = 1000;
  let timers: { at: number; run: () => void }[] = [];
  const clock: JumpClock = {
    now: () => now,
    setTimeout: (run, ms) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (handle) => {
      timers = timers.filter((t) => t !== handle);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    act(() => due.forEach((t) => t.run()));
  };
  return { clock, advance };
}

function mount(first: { id: number }[], view = "Tout:true") {
  const { clock, advance } = manualClock();
  const hook = renderHook(({ list, v }) => useJumpScroll(list, v, ROWS, INTERVAL, clock), {
    initialProps: { list: first, v: view },
  });
  return { hook, advance, show: (list: { id: number }[], v = view) => hook.rerender({ list, v }) };
}

describe("jump scrolling", () => {
  it("holds a flood until the interval since the last drawing is over, then draws the newest list unasked", () => {
    const { hook, advance, show } = mount(lines(1, 100));
    const flood = lines(51, 100); // 50 new lines, more than the rows in sight
    show(flood);
    expect(hook.result.current).toEqual(lines(1, 100));
    advance(INTERVAL - 1);
    expect(hook.result.current).toEqual(lines(1, 100));
    advance(1);
    expect(hook.result.current).toBe(flood);
    // Once drawn, the next flood waits a whole interval again.
    const newer = lines(101, 100);
    show(newer);
    expect(hook.result.current).toBe(flood);
    advance(INTERVAL);
    expect(hook.result.current).toBe(newer);
  });

  it.each([
    ["a trickle the log can show", lines(1, 100), lines(1 + ROWS, 100), "Tout:true"],
    ["a cleared log filling again", lines(1, 100), lines(1, 60), "Tout:true"],
    ["the first lines of an empty log", [], lines(1, 100), "Tout:true"],
    ["another filter", lines(1, 100), lines(500, 100), "NMEA:true"],
    ["the follow state changing", lines(1, 100), lines(500, 100), "Tout:false"],
  ])("draws %s at once", (_, first, next, view) => {
    const { hook, show } = mount(first);
    show(next, view);
    expect(hook.result.current).toBe(next);
  });

  it.each([
    // 10 lines a frame flood a 40-row log once 40 came within 100 ms: from
    // then on it moves every 250 ms (the test's frames are 17 ms apart).
    ["a flood in small updates", 10, [17, 34, 51, 68, 323, 578]],
    // 2 lines a frame (12 in 100 ms) can be read: every update is drawn.
    ["a trickle in small updates", 2, null],
  ])("judges %s by the lines per time, not per update", (_, perFrame, jumps) => {
    const { hook, advance, show } = mount(lines(1, 100));
    advance(1000);
    let first = 1 + perFrame;
    const drawnAt: number[] = [];
    let drawnLast = hook.result.current;
    for (let t = 1; t <= 36; t++) {
      advance(17);
      show(lines(first, 100));
      first += perFrame;
      if (hook.result.current !== drawnLast) {
        drawnLast = hook.result.current;
        drawnAt.push(t * 17);
      }
    }
    if (jumps === null) expect(drawnAt).toHaveLength(36);
    else expect(drawnAt).toEqual(jumps);
  });

  it("counts the new lines by id, whatever was dropped from the front", () => {
    expect(linesAfter(lines(1, 10), lines(5, 10))).toBe(4);
    expect(linesAfter([], lines(5, 10))).toBe(10);
    expect(linesAfter(lines(1, 10), lines(1, 5))).toBe(0);
    expect(linesAfter(lines(1, 10), [{ id: 3 }, { id: 11 }, { id: 40 }])).toBe(2);
  });
});
