// First: it starts the host's reading of the preferences (see there).
import { hostPreferences } from "./preferencesRequest";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hostBridge, invoke, subscribe } from "../logic/bridge";
import { loadPreferences } from "../logic/preferences";
import { SerialTransport } from "../logic/serialTransport";
import { I18nProvider, loadStoredLanguage, keepLanguageIn } from "./i18n";
import { pacingFromAddress } from "./displayPacer";
import { AppStoreProvider } from "./storeContext";
import { AppShell } from "./AppShell";
import { markStartup } from "./startupMarks";
import "./theme.css";

markStartup("evaluated");

// Tests drive the page through these; they grant nothing the page itself
// could not already do through the host's message handler.
(window as unknown as { __steloDebug: unknown }).__steloDebug = { invoke, subscribe };
const transport = new SerialTransport(hostBridge());

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The preferences are read once, before anything that reads them is made.
void loadPreferences(hostBridge(), pageStorage(), hostPreferences).then((storage) => {
  markStartup("preferences");
  keepLanguageIn(storage);
  loadStoredLanguage(storage);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nProvider>
        <AppStoreProvider transport={transport} storage={storage} pacing={pacingFromAddress(location.search)}>
          <AppShell />
        </AppStoreProvider>
      </I18nProvider>
    </StrictMode>,
  );
});
