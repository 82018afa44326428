import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hostBridge, invoke, subscribe } from "../logic/bridge";
import { SerialTransport } from "../logic/serialTransport";
import { I18nProvider } from "./i18n";
import { DISPLAY_INTERVAL_MS } from "./displayPacer";
import { AppStoreProvider } from "./storeContext";
import { AppShell } from "./AppShell";
import "./theme.css";

// Tests drive the page through these; they grant nothing the page itself
// could not already do through the host's message handler.
(window as unknown as { __steloDebug: unknown }).__steloDebug = { invoke, subscribe };
const transport = new SerialTransport(hostBridge());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nProvider>
      <AppStoreProvider transport={transport} displayIntervalMs={DISPLAY_INTERVAL_MS}>
        <AppShell />
      </AppStoreProvider>
    </I18nProvider>
  </StrictMode>,
);
