// The console's lint rules. This file lives in the lint workspace so that
// "typescript-eslint" resolves to the copy installed here, beside the
// TypeScript 5 compiler it parses with: TypeScript 7, which builds and
// type-checks the console, no longer offers the compiler API the parser reads.
// Type-checking itself stays with `tsc`; these rules need no type information.

import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  {
    ignores: ["dist/", "test-results/", "playwright-report/", "**/node_modules/"],
  },
  // Mistakes the language lets through: unreachable code, a comparison with
  // -0, an assignment nobody reads, a duplicate case or key.
  js.configs.recommended,
  // The same for TypeScript, and the escape hatches (`any`, `@ts-ignore`,
  // non-null assertions on optional chains) that hide a type fault.
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: "module",
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // Hooks: one called conditionally, an effect that misses a value it
      // reads, state set during render or in a loop of effects, a component
      // made anew on every render, an impure call during render.
      ...reactHooks.configs["recommended-latest"].rules,
      "react-hooks/exhaustive-deps": "error",
      // Off: it forbids reading or writing a ref during render, which the
      // canvas and scroll views do on purpose (the latest value kept for a
      // paced redraw). The rule protects the React Compiler's memoisation,
      // and the console is not built with that compiler.
      "react-hooks/refs": "off",
      // Unused names are the compiler's job too (noUnusedLocals and
      // noUnusedParameters); an underscore marks one kept on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Test components count their renders in a module variable.
    files: ["**/*.test.{ts,tsx}"],
    rules: { "react-hooks/immutability": "off" },
  },
  {
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: globals.node },
  },
);
