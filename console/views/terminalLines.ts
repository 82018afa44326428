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

/** One line per entry, joined by a line feed, none at the end. */
export function copyTextOfLines(lines: readonly TerminalLine[]): string {
  return lines.map((l) => `${l.timestamp} ${l.isSent ? "TX" : "RX"} ${l.text}`).join("\n");
}

export function copyTextOfTraffic(entries: readonly TrafficLine[]): string {
  return entries.map((e) => `${e.timestamp} ${e.direction} ${e.text}`).join("\n");
}
