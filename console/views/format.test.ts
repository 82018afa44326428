import { describe, expect, it } from "vitest";
import * as format from "./format";
import { expectedText, formatCases } from "./format.cases";

function call(path: string, args: readonly unknown[]): unknown {
  const [head, member] = path.split(".");
  const target = (format as Record<string, unknown>)[head] as Record<string, unknown> | ((...a: unknown[]) => unknown);
  const fn = (member ? (target as Record<string, unknown>)[member] : target) as (...a: unknown[]) => unknown;
  return fn(...args);
}

describe("display formatting", () => {
  it.each(formatCases.map((c) => [`${c[0]}(${c[1].map((a) => JSON.stringify(a)).join(", ")})`, c] as const))(
    "%s",
    (_name, [fn, args, expected]) => {
      expect(call(fn, args)).toBe(expectedText(expected));
    },
  );

  it("uses U+202F between digit groups and before units, an ordinary space on the correction screen", () => {
    expect(format.fmt.bytes(1048575)).toBe("1\u202F024,0\u202Fko");
    expect(format.formatRtkBytes(1536)).toBe("1,5 Ko");
  });

  it("shows the state labels and colours of the link and the correction stream", () => {
    expect(format.connectionStatus({ kind: "reconnecting" })).toEqual({ label: "Reconnexion…", color: "var(--warning)" });
    expect(format.connectionStatus({ kind: "disconnected" }).color).toBe("var(--unavailable)");
    expect(format.rtkStatus({ kind: "success" })).toEqual({ label: "Test réussi", color: "var(--success)" });
    expect(format.rtkStatus({ kind: "testing" }).label).toBe("Test…");
    expect(format.rtkStatus({ kind: "idle" })).toEqual({ label: "Inactif", color: "var(--unavailable)" });
  });

  it("rounds half away from zero whatever the number of decimals (checked against exact decimal arithmetic)", () => {
    // x.5 at every place, both signs: the shortest text of these numbers ends in 5.
    for (let decimals = 0; decimals <= 4; decimals++) {
      for (let i = 0; i < 500; i++) {
        const fraction = decimals === 0 ? "" : String(i % 10 ** decimals).padStart(decimals, "0");
        const text = `${i * 7919}.${fraction}5`;
        const value = Number(text);
        if (String(value) !== text) continue;
        const scaled = BigInt(text.replace(".", "")) + 5n;
        const digits = (scaled / 10n).toString().padStart(decimals + 1, "0");
        const whole = digits.slice(0, digits.length - decimals);
        const expected = whole.replace(/\B(?=(\d{3})+$)/g, "\u202F") + (decimals ? "," + digits.slice(digits.length - decimals) : "");
        expect(format.formatNumber(value, decimals)).toBe(expected);
        expect(format.formatNumber(-value, decimals)).toBe("-" + expected);
      }
    }
  });
});
