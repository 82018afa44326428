// A fast reading of the numbers NMEA fields nearly always hold, beside the
// general one (parseFloat) that it must agree with.

const POWERS_OF_TEN = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

/**
 * text[from, to) as a number when it is only digits with at most one point
 * and at most 15 digits in all; NaN for anything else (the caller then falls
 * back to parseFloat). Within those bounds the digits form an integer that a
 * double holds exactly and the power of ten is exact too, so the single
 * division rounds once, to the same double parseFloat gives.
 */
export function plainDecimalAt(text: string, from: number, to: number): number {
  if (to - from > 16) return NaN;
  let n = 0;
  let digits = 0;
  let point = -1;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      n = n * 10 + (c - 48);
      digits++;
    } else if (c === 46 /* . */ && point < 0) {
      point = i;
    } else {
      return NaN;
    }
  }
  if (digits === 0 || digits > 15) return NaN;
  return point < 0 ? n : n / POWERS_OF_TEN[to - point - 1];
}
