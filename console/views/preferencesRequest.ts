// The first module the page evaluates (main.tsx imports it first): it asks
// the host for the preferences before the engine evaluates the other modules
// (React, the store, the screens), so the host's answer comes while it does
// instead of after.

import { hostBridge } from "../logic/bridge";
import { requestPreferences } from "../logic/preferences";

export const hostPreferences = requestPreferences(hostBridge());
