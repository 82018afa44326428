import { useEffect, useLayoutEffect, useRef } from "react";
import { useNextFrame } from "./storeContext";
import {
  bobOffset,
  bobStepWaitMs,
  drawHorizon,
  horizonSize,
  pixelRatio,
  prepareCanvas,
  samePicture,
  type HorizonAttitude,
  type HorizonPicture,
} from "./horizon";

/**
 * The animated horizon. It draws on the frame after a change (new values,
 * a new size) and, while the boat heaves, when the bob has moved by a step;
 * a frame that would show the same picture draws nothing, and nothing is
 * asked of the display while nothing moves. Its frames come after the
 * screens' redraws in the same frame, so new values draw in the frame that
 * shows them beside it, not one later. Leaving the screen cancels what is
 * pending, and a new visit starts a new time base.
 */
export function AttitudeHorizon({ pitch, roll, heave }: HorizonAttitude) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef<HorizonAttitude>({ pitch, roll, heave });
  latest.current = { pitch, roll, heave };
  const onNextFrame = useNextFrame();
  const redraw = useRef<() => void>(() => {});

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const start = performance.now();
    let drawn: HorizonPicture | null = null;
    let cancelFrame: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const frame = () => {
      cancelFrame = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      try {
        const parent = canvas.parentElement;
        // A hidden screen has no width (React hides the one being left while
        // the next one's script loads): there is nothing to draw until it
        // shows, which its new size tells.
        if (parent === null || parent.clientWidth > 0) {
          const { width, height } = horizonSize(parent ? parent.clientWidth : null);
          const attitude = latest.current;
          const t = (performance.now() - start) / 1000;
          const picture = { ...attitude, width, height, ratio: pixelRatio(), bob: bobOffset(t, attitude.heave) };
          if (!samePicture(drawn, picture)) {
            const ctx = prepareCanvas(canvas, width, height, picture.ratio);
            if (ctx) drawHorizon(ctx, width, height, attitude, t);
            drawn = picture;
          }
        }
      } finally {
        const wait = bobStepWaitMs(latest.current.heave);
        if (wait !== null) timer = setTimeout(request, wait);
      }
    };
    const request = () => {
      cancelFrame ??= onNextFrame(frame);
    };
    redraw.current = request;
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(request);
    if (canvas.parentElement) resize?.observe(canvas.parentElement);
    frame();
    return () => {
      redraw.current = () => {};
      resize?.disconnect();
      cancelFrame?.();
      if (timer !== null) clearTimeout(timer);
    };
  }, [onNextFrame]);

  // During the redraw that brought the values, so they draw in its frame.
  useLayoutEffect(() => redraw.current(), [pitch, roll, heave]);

  return (
    <div className="horizon-frame">
      <canvas ref={canvasRef} className="horizon" />
    </div>
  );
}
