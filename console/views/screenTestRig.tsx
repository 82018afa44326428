// Renders a screen over a real store on a scripted host, in a chosen language,
// for the screens' component tests.

import { act, render, type RenderResult } from "@testing-library/react";
import type { ReactElement } from "react";
import { MemoryStorage, ScriptedBridge } from "../logic/scriptedBridge";
import { SerialTransport } from "../logic/serialTransport";
import { AppStore, type AppValues, type ConnectionState } from "../logic/store";
import { I18nProvider, switchLanguage, translate, type LangCode } from "./i18n";
import { AppStoreProvider } from "./storeContext";

export interface ScreenRig {
  store: AppStore;
  bridge: ScriptedBridge;
  view: RenderResult;
  /** Replaces store values, as a received chunk or a host event would. */
  set(patch: Partial<AppValues>): void;
  /** Lets pending command replies reach the store and the screen. */
  settle(): Promise<void>;
}

export const CONNECTED: ConnectionState = { kind: "connected", portName: "/dev/rfcomm0", baudRate: 115200 };

export async function renderScreen(
  ui: ReactElement,
  options: { lang?: LangCode; state?: Partial<AppValues>; script?: (bridge: ScriptedBridge) => void } = {},
): Promise<ScreenRig> {
  switchLanguage(options.lang ?? "fr", null);
  const bridge = new ScriptedBridge();
  options.script?.(bridge);
  const store = new AppStore({ transport: new SerialTransport(bridge), storage: new MemoryStorage(), translate });
  const view = render(
    <I18nProvider>
      <AppStoreProvider transport={store.transport} store={store}>
        {ui}
      </AppStoreProvider>
    </I18nProvider>,
  );
  const settle = () => act(async () => {});
  await settle();
  if (options.state) act(() => store.setState(options.state!));
  return { store, bridge, view, set: (patch) => act(() => store.setState(patch)), settle };
}
