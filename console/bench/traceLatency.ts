// How long the antenna's own values took to reach the screen. The simulated
// antenna writes each line it sends with the time its last byte went out
// (its --trace file); the page probe keeps each text a watched element
// showed with the frame that painted it. A shown value is matched to the
// epoch that brought it: the latest sentence before the frame that carried
// it, walked back over the epochs that kept the same value (a value held
// over several epochs changed the screen once, when it first came). Every
// change the antenna sent counts, also one the screen never showed because
// a newer one came first: it is timed until the screen showed that newer
// value, which is how old the screen's news was.

/** One line the antenna sent, and when its last byte went out (epoch ms). */
export interface SentLine {
  at: number;
  line: string;
}

/** When each value of a stream was sent, in order: one entry per epoch. */
export interface SentValue {
  at: number;
  /** Every way the epoch's sentences put the value, as the screen shows it. */
  values: string[];
}

export function parseTrace(text: string): SentLine[] {
  const out: SentLine[] = [];
  for (const row of text.split("\n")) {
    const tab = row.indexOf("\t");
    if (tab <= 0) continue;
    const at = Number(row.slice(0, tab));
    if (Number.isFinite(at)) out.push({ at, line: row.slice(tab + 1) });
  }
  return out;
}

/** Digits, sign and decimal point of a shown number ("−3,1°" gives "-3.1"); null when none. */
export function shownNumber(text: string): string | null {
  const cleaned = text
    .replace(/\u2212/g, "-")
    .replace(/,/g, ".")
    .replace(/[^0-9.-]/g, "");
  const n = Number(cleaned);
  return cleaned === "" || !Number.isFinite(n) ? null : n.toFixed(1);
}

const field = (line: string, index: number): number => Number(line.split("*")[0].split(",")[index]);

/** The heading of each epoch: the true heading (two decimals, shown with one) and the attitude sentence's. */
export function headingEpochs(lines: SentLine[]): SentValue[] {
  const out: SentValue[] = [];
  for (const { at, line } of lines) {
    if (line.startsWith("$GNHDT,")) out.push({ at, values: [field(line, 1).toFixed(1)] });
    else if (line.startsWith("$PFEC,GPatt,") && out.length > 0) {
      const v = field(line, 2).toFixed(1);
      if (!out[out.length - 1].values.includes(v)) out[out.length - 1].values.push(v);
    }
  }
  return out;
}

/** The roll of each epoch, from the attitude sentence (the transducer sentence after it repeats it). */
export function rollEpochs(lines: SentLine[]): SentValue[] {
  return lines.filter((l) => l.line.startsWith("$PFEC,GPatt,")).map(({ at, line }) => ({ at, values: [field(line, 4).toFixed(1)] }));
}

export interface StreamLatency {
  /** One per change the antenna sent, up to the last one the screen showed: until it, or a newer one, was painted. */
  latenciesMs: number[];
  /** Of those changes, how many the screen showed itself. */
  shown: number;
  /** Shown changes no epoch of the last `maxMs` explains. */
  unmatched: number;
}

/** Times each change of a value the antenna sent until the screen (text, painting frame in epoch ms) showed it or a newer one. */
export function streamLatency(sent: SentValue[], shown: { text: string; frame: number | null }[], maxMs = 1000): StreamLatency {
  // The epochs that changed the value (the first of each run of equal values).
  const changes = sent.filter((e, i) => i === 0 || !e.values.some((v) => sent[i - 1].values.includes(v)));
  const latenciesMs: number[] = [];
  let shownCount = 0;
  let unmatched = 0;
  let covered = -1; // changes up to this index are timed
  let j = 0;
  for (const change of shown) {
    const value = shownNumber(change.text);
    if (value === null || change.frame === null) continue;
    while (j < changes.length && changes[j].at <= change.frame) j++;
    let k = j - 1;
    while (k >= 0 && !changes[k].values.includes(value) && change.frame - changes[k].at <= maxMs) k--;
    if (k < 0 || !changes[k].values.includes(value)) {
      unmatched++;
      continue;
    }
    if (k <= covered) continue; // an older value shown again: nothing new reached the screen
    // The first shown change only starts the count: what came before it may predate the watch.
    for (let i = shownCount > 0 ? covered + 1 : k; i <= k; i++) latenciesMs.push(change.frame - changes[i].at);
    shownCount++;
    covered = k;
  }
  return { latenciesMs, shown: shownCount, unmatched };
}
