// The benchmark harness waits for this name before it measures a page.
window.__steloDebug = {};
