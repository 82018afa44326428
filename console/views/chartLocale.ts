// The charting library builds a number format from the browser's language
// as it loads, and a language the engine refuses (the "C" of a session
// started with LANG=C) would stop the whole console there. Such a language
// reads as US English for it; this module must load before the library.

function acceptedLanguage(tag: string): boolean {
  try {
    return Intl.NumberFormat.supportedLocalesOf([tag]).length > 0;
  } catch {
    return false;
  }
}

if (typeof navigator !== "undefined" && !acceptedLanguage(navigator.language)) {
  Object.defineProperty(navigator, "language", { value: "en-US", configurable: true });
}
