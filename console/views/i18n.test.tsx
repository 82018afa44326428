// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dictionary, type Translations } from "./dictionary";
import {
  I18nProvider,
  getCurrentLanguage,
  languages,
  loadStoredLanguage,
  translate,
  translateIn,
  useI18n,
  type I18nContextValue,
} from "./i18n";

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = "fr";
  document.documentElement.dir = "";
  loadStoredLanguage();
});
afterEach(cleanup);

describe("lookup", () => {
  it.each([
    // key, en, es, it, ar, fr
    ["Préc.", "Acc.", "Prec.", "Acc.", "Acc.", "Préc."],
    ["Déconnecté", "Disconnected", "Desconectado", "Disconnesso", "غير متصل", "Déconnecté"],
    ["Aucun trafic RTK.", "No RTK traffic.", "No RTK traffic.", "No RTK traffic.", "لا توجد حركة RTK.", "Aucun trafic RTK."],
    ["Bluetooth", "Bluetooth", "Bluetooth", "Bluetooth", "Bluetooth", "Bluetooth"],
    ["Dashboard", "Dashboard", "Panel", "Dashboard", "لوحة التحكم", "Dashboard"],
    [
      "Échec de la reconnexion",
      "Reconnection failed",
      "Reconnection failed",
      "Reconnection failed",
      "Reconnection failed",
      "Échec de la reconnexion",
    ],
    [" (OPTIONNEL)", " (OPTIONAL)", " (OPTIONAL)", " (OPTIONAL)", " (OPTIONAL)", " (OPTIONNEL)"],
    ["Compas magnétique", "Compas magnétique", "Compas magnétique", "Compas magnétique", "Compas magnétique", "Compas magnétique"],
    [
      "Tout caster NTRIP compatible RTCM.",
      "Tout caster NTRIP compatible RTCM.",
      "Tout caster NTRIP compatible RTCM.",
      "Tout caster NTRIP compatible RTCM.",
      "Tout caster NTRIP compatible RTCM.",
      "Tout caster NTRIP compatible RTCM.",
    ],
    ["SL INFO fw=1.2.3", "SL INFO fw=1.2.3", "SL INFO fw=1.2.3", "SL INFO fw=1.2.3", "SL INFO fw=1.2.3", "SL INFO fw=1.2.3"],
    ["toString", "toString", "toString", "toString", "toString", "toString"],
  ])("%s: own table, then English, then the key", (key, en, es, it_, ar, fr) => {
    expect([
      translateIn("en", key),
      translateIn("es", key),
      translateIn("it", key),
      translateIn("ar", key),
      translateIn("fr", key),
    ]).toEqual([en, es, it_, ar, fr]);
  });

  it("carries the English entries with their exact wording", () => {
    expect(dictionary.en["Le trafic NTRIP/RTCM détaillé est visible dans le Terminal, filtre « RTK »."]).toBe(
      'Detailed NTRIP/RTCM traffic is available in the Terminal, "RTK" filter.',
    );
    expect(dictionary.en["Commandes directes firmware — la réponse s'affiche dans la console."]).toBe(
      "Direct firmware commands — the response is shown in the console.",
    );
    expect(dictionary.it["À propos"]).toBe("Info");
    expect(dictionary.ar["Connexion…"]).toBe("جار الاتصال…");
    // Every key with a Spanish, Italian or Arabic entry has an English one to fall back on.
    for (const table of [dictionary.es, dictionary.it, dictionary.ar]) {
      for (const key of Object.keys(table)) expect(dictionary.en).toHaveProperty([key]);
    }
  });

  it.each([
    [null, "en"],
    ["de", "en"],
    ["FR", "en"],
    ["fr", "fr"],
    ["ar", "ar"],
  ])("stored language %s starts as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("stelo.lang", stored);
    expect(loadStoredLanguage()).toBe(expected);
    expect(getCurrentLanguage()).toBe(expected);
  });
});

describe("keys", () => {
  // Checked when the console compiles (tsc): each line below must fail to
  // type-check, or the directive above it is itself an error.
  it("refuses a key that no table has, in t and in the tables", () => {
    const uses = (t: I18nContextValue["t"], tText: I18nContextValue["tText"]) => [
      t("Connecté"),
      // @ts-expect-error: misspelt key (the accent is missing)
      t("Connecte"),
      // A text from data may have no entry.
      tText("Compas magnétique"),
    ];
    // @ts-expect-error: a table entry whose key English lacks
    const table: Translations = { Déconnecter: "Desconectar", Conecté: "Conectado" };
    expect(
      uses(
        (key) => key,
        (text) => text,
      ),
    ).toEqual(["Connecté", "Connecte", "Compas magnétique"]);
    expect(Object.keys(table)).toHaveLength(2);
  });
});

function Probe({ onContext }: { onContext: (c: I18nContextValue) => void }) {
  const context = useI18n();
  onContext(context);
  return <span data-testid="probe">{context.t("Connecté")}</span>;
}

describe("provider", () => {
  it("sets the page's language and direction at start from the stored language", () => {
    localStorage.setItem("stelo.lang", "ar");
    loadStoredLanguage();
    render(
      <I18nProvider>
        <Probe onContext={() => {}} />
      </I18nProvider>,
    );
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.documentElement.lang).toBe("ar");
    expect(screen.getByTestId("probe").textContent).toBe("متصل");
  });

  it("switches language: storage, document attributes, translate() and a new t", () => {
    const seen: I18nContextValue[] = [];
    render(
      <I18nProvider>
        <Probe onContext={(c) => seen.push(c)} />
      </I18nProvider>,
    );
    expect(document.documentElement.lang).toBe("en");
    expect(document.documentElement.dir).toBe("ltr");
    const firstT = seen.at(-1)!.t;
    expect(screen.getByTestId("probe").textContent).toBe("Connected");

    act(() => seen.at(-1)!.setLang("ar"));
    expect(localStorage.getItem("stelo.lang")).toBe("ar");
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.documentElement.lang).toBe("ar");
    expect(translate("Erreur")).toBe("خطأ");
    expect(seen.at(-1)!.t).not.toBe(firstT);
    expect(screen.getByTestId("probe").textContent).toBe("متصل");

    act(() => seen.at(-1)!.setLang("fr"));
    expect(document.documentElement.dir).toBe("ltr");
    expect(screen.getByTestId("probe").textContent).toBe("Connecté");

    act(() => seen.at(-1)!.setLang("de"));
    expect(seen.at(-1)!.lang).toBe("fr");
    expect(localStorage.getItem("stelo.lang")).toBe("fr");
  });

  it("offers the five languages in selector order", () => {
    expect(languages.map((l) => l.code)).toEqual(["en", "fr", "es", "it", "ar"]);
    expect(languages.map((l) => l.label)).toEqual(["English", "Français", "Español", "Italiano", "العربية"]);
  });

  it("refuses use outside the provider", () => {
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe onContext={() => {}} />)).toThrow("useI18n doit être utilisé sous <I18nProvider>");
    } finally {
      console.error = quiet;
    }
  });
});
