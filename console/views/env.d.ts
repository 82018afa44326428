/// <reference types="vite/client" />

/** The application's version, from the project (CMakeLists.txt); set by vite.config.ts. */
declare const __APP_VERSION__: string;
