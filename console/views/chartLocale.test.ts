// @vitest-environment jsdom
import { expect, it } from "vitest";

it("loads the charting library under a language the engine refuses (LANG=C)", async () => {
  Object.defineProperty(navigator, "language", { value: "C", configurable: true });
  expect(() => new Intl.NumberFormat(navigator.language)).toThrow(RangeError);
  const { default: uPlot } = await import("./uplot");
  expect(typeof uPlot).toBe("function");
  expect(navigator.language).toBe("en-US");
});
