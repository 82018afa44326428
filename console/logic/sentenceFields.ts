// The fields of one sentence read in place, from the offsets of its commas.
// Splitting a GSV sentence makes some twenty strings of which the decoder
// keeps only the PRNs; here a field becomes a string only when asked for, and
// the numbers are read straight from the line. One instance is reused for
// every sentence.

import { parseFloatField, parseIntField } from "./nmeaFields";
import { plainDecimalAt } from "./plainDecimal";

export class SentenceFields {
  private text = "";
  /** Start of field i; starts[count] is one past the end of the last field, plus one. */
  private readonly starts: number[] = [0];
  count = 0;
  /** XOR of the character codes read, the NMEA checksum of the sentence body: the same pass finds both. */
  checksum = 0;

  /** Reads text[from, to) as comma-separated fields (what text.slice(from, to).split(",") would give). */
  read(text: string, from: number, to: number): this {
    this.text = text;
    const starts = this.starts;
    let n = 0;
    let sum = 0;
    starts[n++] = from;
    for (let i = from; i < to; i++) {
      const c = text.charCodeAt(i);
      sum ^= c;
      if (c === 44 /* , */) starts[n++] = i + 1;
    }
    starts[n] = to + 1;
    this.count = n;
    this.checksum = sum;
    return this;
  }

  /**
   * Reads a sentence whose body starts at `from` and whose address,
   * text[from, addressEnd), is already summed into `addressSum`: the rest of
   * the body up to its "*" (searched before `to`). The index of the "*", or
   * -1 when there is none.
   */
  readBody(text: string, from: number, addressEnd: number, addressSum: number, to: number): number {
    this.text = text;
    const starts = this.starts;
    let n = 0;
    let sum = addressSum;
    starts[n++] = from;
    let i = addressEnd;
    for (; i < to; i++) {
      const c = text.charCodeAt(i);
      if (c === 42 /* * */) break;
      sum ^= c;
      if (c === 44 /* , */) starts[n++] = i + 1;
    }
    if (i === to) return -1;
    starts[n] = i + 1;
    this.count = n;
    this.checksum = sum;
    return i;
  }

  /** The fields of an already split sentence, joined back (they hold no comma). */
  static of(fields: readonly string[]): SentenceFields {
    const joined = fields.join(",");
    return new SentenceFields().read(joined, 0, joined.length);
  }

  /** Field i as a string, undefined past the last field. */
  at(i: number): string | undefined {
    return i < this.count ? this.text.slice(this.starts[i], this.starts[i + 1] - 1) : undefined;
  }

  isEmpty(i: number): boolean {
    return i < this.count && this.starts[i + 1] - 1 === this.starts[i];
  }

  /** Whether field i is exactly `word`, without making a string of it (compared here: the words are short). */
  is(i: number, word: string): boolean {
    if (i >= this.count) return false;
    const from = this.starts[i];
    const length = word.length;
    if (this.starts[i + 1] - 1 - from !== length) return false;
    const text = this.text;
    for (let k = 0; k < length; k++) if (text.charCodeAt(from + k) !== word.charCodeAt(k)) return false;
    return true;
  }

  /** Start of field i in the text, for the caller that reads it itself. */
  start(i: number): number {
    return this.starts[i];
  }

  /** End (exclusive) of field i in the text. */
  end(i: number): number {
    return this.starts[i + 1] - 1;
  }

  get source(): string {
    return this.text;
  }

  /** parseIntField of field i. */
  int(i: number): number | null {
    if (i >= this.count) return null;
    const from = this.starts[i];
    const to = this.starts[i + 1] - 1;
    if (from === to) return null;
    if (to - from <= 15) {
      const text = this.text;
      let n = 0;
      let k = from;
      for (; k < to; k++) {
        const c = text.charCodeAt(k);
        if (c < 48 || c > 57) break;
        n = n * 10 + (c - 48);
      }
      if (k === to) return n;
    }
    return parseIntField(this.text.slice(from, to));
  }

  /** parseFloatField of field i. */
  float(i: number): number | null {
    if (i >= this.count) return null;
    const from = this.starts[i];
    const to = this.starts[i + 1] - 1;
    if (from === to) return null;
    const v = plainDecimalAt(this.text, from, to);
    return v === v ? v : parseFloatField(this.text.slice(from, to));
  }
}
