// Named hooks over the store for screens that prefer them.
import type { AppState } from "../logic/store";
import { useStore } from "./storeContext";

export { useStore, useStoreApi } from "./storeContext";
export { useI18n } from "./i18n";

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(selector);
}

export const useConnection = () => useStore((s) => s.connection);
export const useTelemetry = () => useStore((s) => s.telemetry);
export const useRtkState = () => useStore((s) => s.rtkState);
export const useMag = () => useStore((s) => s.mag);
