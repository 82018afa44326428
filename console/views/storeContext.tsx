// Hands the one application store to the screens. Screens read it through
// `useStore(selector)` and no other way: a component redraws only when the
// value it selected changes, so fast telemetry does not redraw the terminal
// and the reverse, and hears of changes at the pace the provider was given
// (see displayPacer). Drawings outside React take their frames from the same
// pacer (`useNextFrame`), so they draw what the screens show.

import type { CommissioningRun } from "../logic/commissioning/commissioningRun";
import { createContext, useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { Bridge } from "../logic/bridge";
import { AppStore, type AppState, type KeyValueStorage } from "../logic/store";
import type { LiveHistory } from "../logic/liveHistory";
import type { SharingClient } from "../logic/sharing/sharingClient";
import type { SerialTransport } from "../logic/serialTransport";
import { paceSubscriptions, type DisplayPacer, type DisplayPacing, type SelectiveSubscribe } from "./displayPacer";
import { translate } from "./i18n";

interface StoreAccess {
  store: AppStore;
  subscribe: SelectiveSubscribe;
  onNextFrame: DisplayPacer["onNextFrame"];
}

const StoreContext = createContext<StoreAccess | null>(null);

export interface AppStoreProviderProps {
  transport: SerialTransport;
  /** Defaults to the transport's bridge. */
  bridge?: Bridge;
  /** Defaults to the page's localStorage. */
  storage?: KeyValueStorage | null;
  /** A store made elsewhere (tests); the other options are then unused. */
  store?: AppStore;
  /** Screens hear of changes on each display frame, at most every so many ms, or (0) of each one at once. */
  pacing?: DisplayPacing;
  children?: ReactNode;
}

export function AppStoreProvider({ transport, bridge, storage, store: given, pacing = 0, children }: AppStoreProviderProps) {
  const [access] = useState<StoreAccess>(() => {
    const store = given ?? new AppStore({ transport, bridge, storage, translate });
    const pacer = paceSubscriptions(store.subscribe, pacing);
    return { store, subscribe: pacer.subscribe, onNextFrame: pacer.onNextFrame };
  });
  useEffect(() => {
    access.store.start();
    return () => access.store.dispose();
  }, [access]);
  return <StoreContext.Provider value={access}>{children}</StoreContext.Provider>;
}

function useStoreAccess(): StoreAccess {
  const access = useContext(StoreContext);
  if (access === null) throw new Error("useStore doit être utilisé sous <AppStoreProvider>");
  return access;
}

const whole = (state: AppState) => state;

/**
 * The store's state, or the part a selector picks from it. The selector must
 * return a value of the state or a primitive, not a new object per call.
 * Without a selector the caller redraws on every change.
 */
export function useStore(): AppState;
/** `holdMs`: a change of the value within that long of its last asks for no
 * frame of its own (a running count); see SelectiveSubscribe. */
export function useStore<T>(selector: (state: AppState) => T, holdMs?: number): T;
export function useStore<T>(selector?: (state: AppState) => T, holdMs = 0): T | AppState {
  const { store, subscribe } = useStoreAccess();
  const pick = selector ?? whole;
  // The subscription names the selected value, so a change that leaves it
  // as it was costs no frame; it reads the latest selector, and stays the
  // same subscription across redraws (a new one each would resubscribe).
  const latest = useRef(pick);
  latest.current = pick;
  const subscribeSelected = useCallback(
    (listener: () => void) => subscribe(listener, () => latest.current(store.getState()), holdMs),
    [subscribe, store, holdMs],
  );
  return useSyncExternalStore(
    subscribeSelected,
    () => pick(store.getState()),
    () => pick(store.getState()),
  );
}

/** Reads the store's state when called (in a handler), without redrawing the caller on its changes. */
export function useStoreState(): () => AppState {
  return useStoreAccess().store.getState;
}

/** Asks for `draw` to run on the next frame, after the screens have taken that frame's changes; returns a cancel. */
export function useNextFrame(): DisplayPacer["onNextFrame"] {
  return useStoreAccess().onNextFrame;
}

/** The commissioning session under way (see CommissioningRun.subscribe). */
export function useCommissioning(): CommissioningRun {
  return useStoreAccess().store.commissioning;
}

/** The charts', the precision plot's and the fix times' data (changed in place; see LiveHistory.subscribe). */
export function useLiveHistory(): LiveHistory {
  return useStoreAccess().store.live;
}

/** Sharing's state and choices (see SharingClient). */
export function useSharingClient(): SharingClient {
  return useStoreAccess().store.sharing;
}
