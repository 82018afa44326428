// The charts' colours and fonts, read from the page's theme (its CSS custom
// properties and the body's font) when a chart is made, so the charts follow
// whatever palette the style sheets set.

export interface ChartTheme {
  axis: string;
  grid: string;
  font: string;
  /** A custom property's value, or `fallback` when the theme lacks it. */
  color(property: string, fallback?: string): string;
}

export function readChartTheme(element: Element = document.documentElement): ChartTheme {
  const style = getComputedStyle(element);
  const color = (property: string, fallback = "#888") => style.getPropertyValue(property).trim() || fallback;
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  return {
    axis: color("--on-surface-variant"),
    grid: color("--outline-variant", "#333"),
    font: `11px ${family}`,
    color,
  };
}

/** Whether the page can draw on a canvas (a test's document may not). */
export function canvasAvailable(): boolean {
  if (typeof document === "undefined") return false;
  try {
    return document.createElement("canvas").getContext("2d") !== null;
  } catch {
    return false;
  }
}
