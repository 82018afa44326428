// What the terminal shows under each filter, and the text its copy chip puts
// on the clipboard. Kept apart from the screen so the rules read on their own.

export type TerminalFilter = "Stelo" | "NMEA" | "RTK" | "Tout";

export const TERMINAL_FILTERS: readonly TerminalFilter[] = ["Stelo", "NMEA", "RTK", "Tout"];

export interface TerminalLine {
  id: number;
  text: string;
  timestamp: string;
  isSent: boolean;
}

export interface TrafficLine {
  id: number;
  direction: string;
  text: string;
  timestamp: string;
}

/** The antenna's own talk: everything sent, its "SL …" lines, a bare "OK", and the console's notices. */
export function isSteloLine(line: TerminalLine): boolean {
  if (line.isSent) return true;
  const s = line.text.trim();
  const space = s.indexOf(" ");
  const firstWord = space < 0 ? s : s.slice(0, space);
  return firstWord.toUpperCase() === "SL" || s.toLowerCase() === "ok" || s.startsWith("—");
}

export function isNmeaLine(line: TerminalLine): boolean {
  return line.text.trim().startsWith("$");
}

export function admits(filter: TerminalFilter, line: TerminalLine): boolean {
  switch (filter) {
    case "Stelo":
      return isSteloLine(line);
    case "NMEA":
      return isNmeaLine(line);
    default:
      return true;
  }
}

export function visibleLines(filter: TerminalFilter, source: readonly TerminalLine[]): readonly TerminalLine[] {
  return filter === "Tout" ? source : source.filter((line) => admits(filter, line));
}

/** The index of the first line whose id is above `id` (ids grow along a list). */
function firstAbove(lines: readonly TerminalLine[], id: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].id > id) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * `visibleLines` for a log that grows at its end and loses lines at its
 * front (ids growing), as the terminal's buffer does: each call filters only
 * the lines that came since the last one, instead of the whole buffer for
 * every frame of a stream, and hands back the very same list while none of
 * its lines came or went, so nothing below it redraws. Any other source
 * (a cleared or older list) is filtered whole.
 */
export function incrementalLines(): (filter: TerminalFilter, source: readonly TerminalLine[]) => readonly TerminalLine[] {
  let last: { filter: TerminalFilter; source: readonly TerminalLine[]; lines: readonly TerminalLine[] } | null = null;
  return (filter, source) => {
    if (last !== null && last.filter === filter && last.source === source) return last.lines;
    let lines: readonly TerminalLine[];
    const before = last?.filter === filter ? last.source : null;
    if (
      filter !== "Tout" &&
      before &&
      before.length > 0 &&
      source.length > 0 &&
      source[source.length - 1].id >= before[before.length - 1].id
    ) {
      const kept = last!.lines.slice(firstAbove(last!.lines, source[0].id - 1));
      const added = source.slice(firstAbove(source, before[before.length - 1].id)).filter((line) => admits(filter, line));
      lines = kept.length === last!.lines.length && added.length === 0 ? last!.lines : added.length === 0 ? kept : kept.concat(added);
    } else {
      lines = visibleLines(filter, source);
    }
    last = { filter, source, lines };
    return lines;
  };
}

/** One line per entry, joined by a line feed, none at the end. */
export function copyTextOfLines(lines: readonly TerminalLine[]): string {
  return lines.map((l) => `${l.timestamp} ${l.isSent ? "TX" : "RX"} ${l.text}`).join("\n");
}

export function copyTextOfTraffic(entries: readonly TrafficLine[]): string {
  return entries.map((e) => `${e.timestamp} ${e.direction} ${e.text}`).join("\n");
}
