// LineAssembler: cuts the text received from the antenna into lines. Chunks
// end anywhere, so the text after the last line break is kept until the
// next chunk ends it. CR, LF, CR LF and LF CR each end one line; lines are
// trimmed and empty ones dropped. Bounded: text that never meets a line
// break does not grow without end.

/** Past this many characters without a line break, only the newest are kept. */
export const MAX_BUFFER_CHARS = 8192;
export const KEPT_BUFFER_CHARS = 2048;

/**
 * Whether trim() would leave text[from, to) as it is: printable ASCII at both
 * ends (or nothing). Read on the whole text, which is already flat, rather
 * than on the line cut from it.
 */
function trimmed(text: string, from: number, to: number): boolean {
  if (from === to) return true;
  const first = text.charCodeAt(from);
  const last = text.charCodeAt(to - 1);
  return first > 32 && first < 127 && last > 32 && last < 127;
}

export class LineAssembler {
  private pending = "";

  /** Text received but not yet ended by a line break. */
  get buffer(): string {
    return this.pending;
  }

  clear(): void {
    this.pending = "";
  }

  /** The lines `text` completes, in order. */
  push(text: string): string[] {
    const buf = this.pending + text;
    const lines: string[] = [];
    let start = 0;
    const n = buf.length;
    // The kept text never holds a line break, so the search starts at the new text.
    let cr = buf.indexOf("\r", this.pending.length);
    let lf = buf.indexOf("\n", this.pending.length);
    while (cr >= 0 || lf >= 0) {
      const at = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
      let line = buf.slice(start, at);
      if (!trimmed(buf, start, at)) line = line.trim();
      // CR LF and LF CR are one break; any other break is one character.
      const pair = at + 1 < n && (at === cr ? lf === at + 1 : cr === at + 1);
      start = pair ? at + 2 : at + 1;
      if (cr >= 0 && cr < start) cr = buf.indexOf("\r", start);
      if (lf >= 0 && lf < start) lf = buf.indexOf("\n", start);
      if (line.length > 0) lines.push(line);
    }
    let rest = start > 0 ? buf.slice(start) : buf;
    if (rest.length > MAX_BUFFER_CHARS) rest = rest.slice(rest.length - KEPT_BUFFER_CHARS);
    this.pending = rest;
    return lines;
  }
}
