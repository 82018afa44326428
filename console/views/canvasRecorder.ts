// A stand-in 2D context for the drawings' tests: it records the texts, circles
// and transforms the drawing asks for, with the styles in force at the time.

export interface RecordedArc {
  x: number;
  y: number;
  r: number;
  fill?: string;
  stroke?: string;
}

export interface RecordedText {
  text: string;
  x: number;
  y: number;
  font: string;
  fillStyle: string;
}

export function recordingContext() {
  const arcs: RecordedArc[] = [];
  const texts: RecordedText[] = [];
  const calls: string[] = [];
  let pending: RecordedArc | null = null;
  const state: Record<string, unknown> = { fillStyle: "#000", strokeStyle: "#000", font: "10px sans-serif", lineWidth: 1 };
  const gradient = () => ({ addColorStop: () => undefined });
  const context = new Proxy(state, {
    get(target, prop: string) {
      switch (prop) {
        case "arc":
          return (x: number, y: number, r: number) => {
            pending = { x, y, r };
            arcs.push(pending);
          };
        case "fill":
          return () => {
            if (pending) pending.fill = String(target.fillStyle);
            calls.push("fill");
          };
        case "stroke":
          return () => {
            if (pending) pending.stroke = String(target.strokeStyle);
            calls.push("stroke");
          };
        case "beginPath":
          return () => {
            pending = null;
          };
        case "fillText":
          return (text: string, x: number, y: number) =>
            texts.push({ text, x, y, font: String(target.font), fillStyle: String(target.fillStyle) });
        case "createRadialGradient":
        case "createLinearGradient":
          return gradient;
        default:
          if (prop in target) return target[prop];
          return (...args: unknown[]) =>
            calls.push(`${prop}(${args.map((a) => (typeof a === "number" ? Math.round(a * 100) / 100 : a)).join(",")})`);
      }
    },
    set(target, prop: string, value) {
      target[prop] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  return {
    context,
    arcs: () => arcs,
    textCalls: () => texts,
    texts: () => texts.map((t) => t.text),
    calls: () => calls,
  };
}
