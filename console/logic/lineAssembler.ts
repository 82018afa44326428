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
  /**
   * The text the last push cut its lines from, and where in it each line
   * lies (line i is text.slice(starts[i], ends[i]) once trimmed): a reader
   * of the characters can work on the chunk as received rather than on each
   * line cut from it. The first line is the exception when it began in an
   * earlier chunk (`firstJoined`): it lies only in its own string.
   */
  text = "";
  firstJoined = false;
  readonly starts: number[] = [];
  readonly ends: number[] = [];

  /** Text received but not yet ended by a line break. */
  get buffer(): string {
    return this.pending;
  }

  clear(): void {
    this.pending = "";
    this.text = "";
    this.firstJoined = false;
  }

  /**
   * The lines `text` completes, in order. The chunk is cut where it is, not
   * joined to the kept text first: only the line that began earlier is
   * joined, so no chunk is copied whole.
   */
  push(text: string): string[] {
    const lines: string[] = [];
    const starts = this.starts;
    const ends = this.ends;
    const n = text.length;
    let pending = this.pending;
    let start = 0;
    let cr = text.indexOf("\r");
    let lf = text.indexOf("\n");
    this.text = text;
    this.firstJoined = false;
    while (cr >= 0 || lf >= 0) {
      const at = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
      let line: string;
      let from: number;
      if (pending.length > 0) {
        // The kept text never holds a line break: it ends at the first one here.
        line = pending + text.slice(0, at);
        pending = "";
        if (!trimmed(line, 0, line.length)) line = line.trim();
        from = 0;
        this.firstJoined = line.length > 0;
      } else {
        line = text.slice(start, at);
        from = start;
        if (!trimmed(text, start, at)) {
          from += line.length - line.trimStart().length;
          line = line.trim();
        }
      }
      // CR LF and LF CR are one break; any other break is one character.
      const pair = at + 1 < n && (at === cr ? lf === at + 1 : cr === at + 1);
      start = pair ? at + 2 : at + 1;
      if (cr >= 0 && cr < start) cr = text.indexOf("\r", start);
      if (lf >= 0 && lf < start) lf = text.indexOf("\n", start);
      if (line.length > 0) {
        starts[lines.length] = from;
        ends[lines.length] = from + line.length;
        lines.push(line);
      }
    }
    let rest = start > 0 ? text.slice(start) : pending + text;
    if (rest.length > MAX_BUFFER_CHARS) rest = rest.slice(rest.length - KEPT_BUFFER_CHARS);
    this.pending = rest;
    return lines;
  }
}
