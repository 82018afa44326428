import { useEffect, useRef } from "react";
import { useNextFrame } from "./storeContext";
import { drawHorizon, horizonSize, pixelRatio, prepareCanvas, type HorizonAttitude } from "./horizon";

/**
 * The animated horizon. The latest values are read by the next frame, so new
 * values never restart the animation; leaving the screen cancels the pending
 * frame, and a new visit starts a new time base. Its frames come after the
 * screens' redraws in the same frame, so new values draw in the frame that
 * shows them beside it, not one later.
 */
export function AttitudeHorizon({ pitch, roll, heave }: HorizonAttitude) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef<HorizonAttitude>({ pitch, roll, heave });
  latest.current = { pitch, roll, heave };
  const onNextFrame = useNextFrame();

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const start = performance.now();
    let cancel = () => {};
    const frame = () => {
      try {
        const parent = canvas.parentElement;
        // A hidden screen has no width (React hides the one being left while
        // the next one's script loads): there is nothing to draw until it shows.
        if (parent === null || parent.clientWidth > 0) {
          const { width, height } = horizonSize(parent ? parent.clientWidth : null);
          const ctx = prepareCanvas(canvas, width, height, pixelRatio());
          if (ctx) drawHorizon(ctx, width, height, latest.current, (performance.now() - start) / 1000);
        }
      } finally {
        cancel = onNextFrame(frame);
      }
    };
    frame();
    return () => cancel();
  }, [onNextFrame]);

  return (
    <div className="horizon-frame">
      <canvas ref={canvasRef} className="horizon" />
    </div>
  );
}
