// A scrolling log that only builds the rows in sight. The antenna can send
// over a thousand lines a second; keeping 1200 rows in the page and shifting
// them all on every chunk costs more than a frame, while the rows in sight are
// a few dozen. Rows have one fixed height, so the window follows from the
// scroll position alone; each row is placed on its own, so that a row that
// stays in sight is never measured again.

import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** Height of one row in CSS pixels; the stylesheet gives .console-line the same. */
export const LOG_ROW_HEIGHT = 18;
const OVERSCAN = 8;

interface VirtualLogProps {
  count: number;
  /** One row; `top` is where it sits, to be set as its style. The log gives
   * it its key (its slot), so the row needs none of its own. */
  renderRow: (index: number, top: number) => ReactNode;
  /** While set, the log sits at its end whenever `followKey` changes. */
  following: boolean;
  followKey: unknown;
  className?: string;
  /** Shown instead of rows when there are none. */
  empty?: ReactNode;
}

export function VirtualLog({ count, renderRow, following, followKey, className, empty }: VirtualLogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  // Unmeasured (first drawing), assume the window's height: too many rows is harmless.
  const [viewport, setViewport] = useState(() => (typeof window === "undefined" ? 800 : window.innerHeight));

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0) setViewport(el.clientHeight);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Following: the window is the end of the list, whatever the last scroll said.
  const total = count * LOG_ROW_HEIGHT;
  const top = following ? Math.max(0, total - viewport) : scrollTop;
  const first = Math.max(0, Math.floor(top / LOG_ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + viewport) / LOG_ROW_HEIGHT) + OVERSCAN);

  useLayoutEffect(() => {
    const el = ref.current;
    if (following && el) el.scrollTop = el.scrollHeight;
  }, [following, followKey]);

  // While following, scroll events are ours and the window ignores them; on
  // pausing, the window starts from wherever the log stands.
  useLayoutEffect(() => {
    if (!following && ref.current) setScrollTop(ref.current.scrollTop);
  }, [following]);

  // Rows are keyed by their slot in the window, not by the line they show:
  // when a fast stream moves the window by more than it holds, every line in
  // sight is new, and reusing the slot's elements (new text, new place)
  // costs far less than building them all again.
  const slots = Math.max(64, 2 ** Math.ceil(Math.log2(last - first + 1)));
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) rows.push(<Fragment key={i % slots}>{renderRow(i, i * LOG_ROW_HEIGHT)}</Fragment>);

  return (
    <div className={className} ref={ref} onScroll={following ? undefined : (e) => setScrollTop(e.currentTarget.scrollTop)}>
      {count === 0 ? (
        empty
      ) : (
        <div className="log-rows" style={{ height: total }}>
          {rows}
        </div>
      )}
    </div>
  );
}
