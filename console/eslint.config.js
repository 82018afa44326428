// The rules are in lint/eslint.config.js (see there why).
export { default } from "./lint/eslint.config.js";
