// The views' tests run in jsdom, which has no matchMedia: the charting
// library asks it for the screen's pixel ratio as it loads. A query that
// never matches stands in (the charts themselves are not drawn there, jsdom
// having no canvas).

if (typeof window !== "undefined" && typeof window.matchMedia !== "function") {
  const never = (media: string): MediaQueryList =>
    ({
      matches: false,
      media,
      onchange: null,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      addListener: () => undefined,
      removeListener: () => undefined,
      dispatchEvent: () => false,
    }) as MediaQueryList;
  window.matchMedia = never;
  (globalThis as { matchMedia?: unknown }).matchMedia = never;
}
