// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { JumpClock } from "./jumpScroll";
import { usePacedValue } from "./pacedValue";

afterEach(cleanup);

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
  return { clock, advance, pending: () => timers.length };
}

describe("a paced count", () => {
  it("shows a change at once after a quiet interval, holds later ones to the interval's end, then shows the newest unasked", () => {
    const { clock, advance, pending } = manualClock();
    const hook = renderHook(({ v }) => usePacedValue(v, 100, clock), { initialProps: { v: "1 kB" } });
    expect(hook.result.current).toBe("1 kB");
    advance(500);
    hook.rerender({ v: "2 kB" }); // quiet before: at once
    expect(hook.result.current).toBe("2 kB");
    advance(16);
    hook.rerender({ v: "3 kB" });
    advance(16);
    hook.rerender({ v: "4 kB" });
    expect(hook.result.current).toBe("2 kB");
    advance(68); // 100 ms after "2 kB" was shown
    expect(hook.result.current).toBe("4 kB");
    advance(1000);
    expect(pending()).toBe(0);
    hook.rerender({ v: "4 kB" }); // the same text again holds nothing
    expect(hook.result.current).toBe("4 kB");
    expect(pending()).toBe(0);
  });
});
