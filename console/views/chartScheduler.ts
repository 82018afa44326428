// When the live charts redraw: at most once per display frame, only the
// charts on screen, and only after new data (or a change of window, size or
// theme). The data arrive with each received chunk, much more often than
// the display refreshes, and independently of the pace the screens'
// numbers follow; a hidden chart is redrawn when it comes back into view.

export interface ChartDrawer {
  /** False while off screen or on a hidden page. */
  visible: boolean;
  draw(now: number): void;
}

export interface FrameClock {
  requestFrame(run: () => void): void;
  now(): number;
}

const realFrames: FrameClock = {
  requestFrame: (run) => void requestAnimationFrame(() => run()),
  now: () => Date.now(),
};

export class ChartScheduler {
  private readonly dirty = new Set<ChartDrawer>();
  private readonly stale = new Set<ChartDrawer>();
  private pending = false;

  constructor(private readonly clock: FrameClock = realFrames) {}

  /** `drawer` has something new to show: drawn at the next frame if visible, else when it becomes so. */
  invalidate(drawer: ChartDrawer): void {
    this.dirty.add(drawer);
    if (this.pending) return;
    this.pending = true;
    this.clock.requestFrame(this.run);
  }

  /** Every registered chart has something new (the data changed). */
  invalidateAll(drawers: Iterable<ChartDrawer>): void {
    for (const d of drawers) this.invalidate(d);
  }

  /** A chart that was hidden is in view again: it draws what it missed. */
  shown(drawer: ChartDrawer): void {
    if (this.stale.delete(drawer)) this.invalidate(drawer);
  }

  forget(drawer: ChartDrawer): void {
    this.dirty.delete(drawer);
    this.stale.delete(drawer);
  }

  private readonly run = (): void => {
    this.pending = false;
    const now = this.clock.now();
    const due = [...this.dirty];
    this.dirty.clear();
    for (const d of due) {
      if (d.visible) d.draw(now);
      else this.stale.add(d);
    }
  };
}

export const chartScheduler = new ChartScheduler();
