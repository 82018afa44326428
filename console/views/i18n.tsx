// Localisation: the language in force, the lookup every part of the console
// shares (the store translates its notices when it writes them), and the
// React context that hands the views a `t` bound to the current language.

import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { dictionary, type TranslatedLanguage, type TranslationKey } from "./dictionary";

export type { TranslationKey } from "./dictionary";

export type LangCode = "en" | "fr" | "es" | "it" | "ar";

export const languages: readonly { code: LangCode; label: string }[] = Object.freeze([
  { code: "en", label: "English" },
  { code: "fr", label: "Français" },
  { code: "es", label: "Español" },
  { code: "it", label: "Italiano" },
  { code: "ar", label: "العربية" },
]);

export const LANG_STORAGE_KEY = "stelo.lang";
const DEFAULT_LANG: LangCode = "en";

export function isLangCode(value: unknown): value is LangCode {
  return typeof value === "string" && languages.some((l) => l.code === value);
}

type LanguageStorage = Pick<Storage, "getItem" | "setItem">;

let chosenStorage: LanguageStorage | null | undefined;

/** Where the language is kept from now on (the page's storage until then). */
export function keepLanguageIn(storage: LanguageStorage | null): void {
  chosenStorage = storage;
}

function pageStorage(): LanguageStorage | null {
  if (chosenStorage !== undefined) return chosenStorage;
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored language when it is one of ours, else English. */
export function storedLanguage(storage: Pick<Storage, "getItem"> | null = pageStorage()): LangCode {
  let value: string | null;
  try {
    value = storage?.getItem(LANG_STORAGE_KEY) ?? null;
  } catch {
    value = null;
  }
  return isLangCode(value) ? value : DEFAULT_LANG;
}

let currentLanguage: LangCode = storedLanguage();

export function getCurrentLanguage(): LangCode {
  return currentLanguage;
}

/** Re-reads the stored language (the page does this once at load). */
export function loadStoredLanguage(storage?: Pick<Storage, "getItem"> | null): LangCode {
  currentLanguage = storedLanguage(storage === undefined ? pageStorage() : storage);
  return currentLanguage;
}

const own = Object.prototype.hasOwnProperty;
// The tables seen as plain text maps, for texts that come from data and may
// have no entry (a catalogue description, a message from the antenna).
const tables: Readonly<Record<TranslatedLanguage, Readonly<Record<string, string | undefined>>>> = dictionary;

/** The text's translation in `lang`: its table, then English, then the text itself. */
export function translateIn(lang: LangCode, key: string): string {
  if (lang === "fr") return key;
  const table = tables[lang];
  if (own.call(table, key)) return table[key] ?? key;
  if (own.call(tables.en, key)) return tables.en[key] ?? key;
  return key;
}

/** The key's text in the language in force. Usable outside the views. */
export function translate(key: string): string {
  return translateIn(currentLanguage, key);
}

function applyToDocument(code: LangCode): void {
  if (typeof document === "undefined") return;
  document.documentElement.dir = code === "ar" ? "rtl" : "ltr";
  document.documentElement.lang = code;
}

/** Switches the whole console's language outside React (the provider's `setLang` also redraws). */
export function switchLanguage(code: LangCode, storage: Pick<Storage, "setItem"> | null = pageStorage()): void {
  currentLanguage = code;
  try {
    storage?.setItem(LANG_STORAGE_KEY, code);
  } catch {
    // A full or refused storage only loses the choice for the next start.
  }
  applyToDocument(code);
}

export interface I18nContextValue {
  lang: LangCode;
  /** Switches to one of `languages`; any other text is ignored. */
  setLang: (code: LangCode | string) => void;
  /** A translation key in the language in force. */
  t: (key: TranslationKey) => string;
  /** A text from data (a catalogue description, a heading source, a fix
   * name): translated where a table has it, shown as is otherwise. */
  tText: (text: string) => string;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [lang, setLangState] = useState<LangCode>(() => currentLanguage);

  useLayoutEffect(() => {
    applyToDocument(currentLanguage);
  }, []);

  const setLang = useCallback((code: LangCode | string) => {
    if (!isLangCode(code)) return;
    switchLanguage(code);
    setLangState(code);
  }, []);

  const t = useCallback((key: TranslationKey) => translateIn(lang, key), [lang]);
  const tText = useCallback((text: string) => translateIn(lang, text), [lang]);
  const value = useMemo(() => ({ lang, setLang, t, tText }), [lang, setLang, t, tText]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n doit être utilisé sous <I18nProvider>");
  return value;
}
