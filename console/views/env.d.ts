/// <reference types="vite/client" />

/** The application's version, from the project (CMakeLists.txt); set by vite.config.ts. */
declare const __APP_VERSION__: string;

/** How often, at most, the page shows new data (ms), from the project (CMakeLists.txt); set by vite.config.ts. */
declare const __DISPLAY_INTERVAL_MS__: number;
