// Hands the one application store to the screens. Screens read it through
// `useStore(selector)`: a component redraws only when the value it selected
// changes, so fast telemetry does not redraw the terminal and the reverse.

import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { Bridge } from "../logic/bridge";
import { AppStore, type AppState, type KeyValueStorage } from "../logic/store";
import type { SerialTransport } from "../logic/serialTransport";
import { translate } from "./i18n";

const StoreContext = createContext<AppStore | null>(null);

export interface AppStoreProviderProps {
  transport: SerialTransport;
  /** Defaults to the transport's bridge. */
  bridge?: Bridge;
  /** Defaults to the page's localStorage. */
  storage?: KeyValueStorage | null;
  /** A store made elsewhere (tests); the other options are then unused. */
  store?: AppStore;
  children?: ReactNode;
}

export function AppStoreProvider({ transport, bridge, storage, store: given, children }: AppStoreProviderProps) {
  const [store] = useState(() => given ?? new AppStore({ transport, bridge, storage, translate }));
  useEffect(() => {
    store.start();
    return () => store.dispose();
  }, [store]);
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

function useStoreInstance(): AppStore {
  const store = useContext(StoreContext);
  if (store === null) throw new Error("useStore doit être utilisé sous <AppStoreProvider>");
  return store;
}

const whole = (state: AppState) => state;

/**
 * The store's state, or the part a selector picks from it. The selector must
 * return a value of the state or a primitive, not a new object per call.
 * Without a selector the caller redraws on every change.
 */
export function useStore(): AppState;
export function useStore<T>(selector: (state: AppState) => T): T;
export function useStore<T>(selector?: (state: AppState) => T): T | AppState {
  const store = useStoreInstance();
  const pick = selector ?? whole;
  return useSyncExternalStore(store.subscribe, () => pick(store.getState()), () => pick(store.getState()));
}

/** The store object itself, for code that reads it outside rendering. */
export function useStoreApi(): AppStore {
  return useStoreInstance();
}
