// When the live charts redraw: at most once per display frame, only the
// charts on screen, and only after new data (or a change of window, size or
// theme). The data arrive with each received chunk, much more often than
// the display refreshes, and independently of the pace the screens'
// numbers follow; a hidden chart is redrawn when it comes back into view.
//
// A chart may also ask for a longest pace: a line over the last minute on
// 800 pixels moves by one pixel every 75 ms, and one over the last hour
// every 4.5 s, so redrawing it on every frame would repaint the same
// picture. Such a chart is redrawn once its interval has passed since its
// last drawing (then at the next frame).

export interface ChartDrawer {
  /** False while off screen or on a hidden page. */
  visible: boolean;
  /** Redrawn at most this often (ms); every frame when absent. */
  minIntervalMs?: number;
  draw(now: number): void;
}

export interface FrameClock {
  requestFrame(run: () => void): void;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

const realFrames: FrameClock = {
  requestFrame: (run) => void requestAnimationFrame(() => run()),
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
};

export class ChartScheduler {
  private readonly dirty = new Set<ChartDrawer>();
  private readonly stale = new Set<ChartDrawer>();
  private readonly waiting = new Set<ChartDrawer>();
  private readonly lastDrawn = new Map<ChartDrawer, number>();
  private pending = false;
  private timer: unknown = null;

  constructor(private readonly clock: FrameClock = realFrames) {}

  /** `drawer` has something new to show: drawn at the next frame if visible and due, else when it becomes so. */
  invalidate(drawer: ChartDrawer): void {
    if (this.waiting.has(drawer)) return;
    this.dirty.add(drawer);
    if (this.pending) return;
    this.pending = true;
    this.clock.requestFrame(this.run);
  }

  /** A chart that was hidden is in view again: it draws what it missed. */
  shown(drawer: ChartDrawer): void {
    if (this.stale.delete(drawer)) this.invalidate(drawer);
  }

  forget(drawer: ChartDrawer): void {
    this.dirty.delete(drawer);
    this.stale.delete(drawer);
    this.waiting.delete(drawer);
    this.lastDrawn.delete(drawer);
  }

  private readonly run = (): void => {
    this.pending = false;
    const now = this.clock.now();
    const due = [...this.dirty];
    this.dirty.clear();
    let nextDue = Infinity;
    for (const d of due) {
      if (!d.visible) {
        this.stale.add(d);
        continue;
      }
      const at = (this.lastDrawn.get(d) ?? -Infinity) + (d.minIntervalMs ?? 0);
      if (at > now) {
        this.waiting.add(d);
        nextDue = Math.min(nextDue, at);
        continue;
      }
      this.lastDrawn.set(d, now);
      d.draw(now);
    }
    if (nextDue < Infinity && this.timer === null) {
      this.timer = this.clock.setTimeout(this.wake, nextDue - now);
    }
  };

  /** The waiting charts' interval is over: they draw at the next frame (a later one waits again). */
  private readonly wake = (): void => {
    this.timer = null;
    const waiting = [...this.waiting];
    this.waiting.clear();
    for (const d of waiting) this.invalidate(d);
  };
}

export const chartScheduler = new ChartScheduler();
