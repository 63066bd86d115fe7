// Layering of the front end, checked on every import: each layer depends only
// on the layers below it (shared < native, signaling < session < app <
// components). Formatting is Prettier's (npm run format:check).
//
// The parser is Babel's with its TypeScript syntax plugin: it needs no
// TypeScript compiler API, which TypeScript 7 no longer offers to ESLint
// parsers. Type checking stays with `tsc`.

import babelParser from "@babel/eslint-parser";

/** Imports of a layer's folder from anywhere below web/src. */
const layer = (name) => [`**/${name}`, `**/${name}/**`];

const forbid = (message, ...names) => ({
  group: names.flatMap(layer),
  message,
});

const parserFor = (plugins) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins } },
  },
});

export default [
  { ignores: ["**/node_modules/**", "**/dist/**", "build/**", "build-*/**"] },
  { files: ["web/src/**/*.ts"], languageOptions: parserFor(["typescript"]) },
  { files: ["web/src/**/*.tsx"], languageOptions: parserFor(["typescript", "jsx"]) },
  {
    files: ["web/src/shared/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            forbid(
              "shared/ is the bottom layer: it imports no other folder.",
              "native",
              "signaling",
              "session",
              "app",
              "components",
            ),
          ],
        },
      ],
    },
  },
  {
    files: ["web/src/native/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            forbid(
              "native/ talks to the shell only; it knows no session or screen.",
              "signaling",
              "session",
              "app",
              "components",
            ),
          ],
        },
      ],
    },
  },
  {
    files: ["web/src/signaling/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            forbid(
              "signaling/ knows nothing of sessions, the controller or the screens.",
              "native",
              "session",
              "app",
              "components",
            ),
          ],
        },
      ],
    },
  },
  {
    files: ["web/src/session/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            forbid("session/ never reaches the controller or the screens.", "app", "components"),
            forbid("session/ never reaches the native host; the controller hands it what it needs.", "native"),
          ],
        },
      ],
    },
  },
  {
    files: ["web/src/app/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [forbid("app/ holds the logic; the screens import it, never the other way.", "components")] },
      ],
    },
  },
];
