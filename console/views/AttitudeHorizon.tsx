import { useEffect, useRef } from "react";
import { drawHorizon, horizonSize, pixelRatio, prepareCanvas, type HorizonAttitude } from "./horizon";

/**
 * The animated horizon. The latest values are read by the next frame, so new
 * values never restart the animation; leaving the screen cancels the pending
 * frame, and a new visit starts a new time base.
 */
export function AttitudeHorizon({ pitch, roll, heave }: HorizonAttitude) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef<HorizonAttitude>({ pitch, roll, heave });
  latest.current = { pitch, roll, heave };

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const start = performance.now();
    let handle = 0;
    const frame = () => {
      try {
        const parent = canvas.parentElement;
        const { width, height } = horizonSize(parent ? parent.clientWidth : null);
        const ctx = prepareCanvas(canvas, width, height, pixelRatio());
        if (ctx) drawHorizon(ctx, width, height, latest.current, (performance.now() - start) / 1000);
      } finally {
        handle = requestAnimationFrame(frame);
      }
    };
    frame();
    return () => cancelAnimationFrame(handle);
  }, []);

  return (
    <div className="horizon-frame">
      <canvas ref={canvasRef} className="horizon" />
    </div>
  );
}
