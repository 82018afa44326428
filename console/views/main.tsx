import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hostBridge, invoke, subscribe } from "../logic/bridge";
import { StartPage } from "./StartPage";
import "./theme.css";

// Tests drive the page through these; they grant nothing the page itself
// could not already do through the host's message handler.
(window as unknown as { __steloDebug: unknown }).__steloDebug = { invoke, subscribe };
hostBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StartPage />
  </StrictMode>,
);
