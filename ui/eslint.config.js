// Lint rules for the UI (`make lint` runs them; Prettier owns the layout, so no rule here is
// about spacing). Beyond the TypeScript and hooks rules, two import rules keep the folders
// layered: nothing imports in a circle, and the layers only ever import downwards:
//   shared  <-  conversation  <-  chat, settings  <-  app
// shared is the library every layer may use (host, service client, strings, controls, window
// chrome) and knows nothing above it; conversation holds the store and the engines behind it and
// knows no screen; chat and settings are features that never import each other, so that either
// can change without breaking the other; app (router, start-up, sign-in and setup) is the one
// layer that knows every feature.
import js from "@eslint/js";
import prettier from "eslint-config-prettier";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const layer = (folder) => `./src/${folder}`;

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "import-x": importX },
    settings: { "import-x/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs"] } } },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: [
            {
              target: layer("shared"),
              from: [layer("app"), layer("conversation"), layer("chat"), layer("settings")],
              message: "The shared library sits below every feature; pass what it needs down instead.",
            },
            {
              target: layer("conversation"),
              from: [layer("app"), layer("chat"), layer("settings")],
              message: "The conversation engine knows no screen; let the screen call it instead.",
            },
            {
              target: layer("chat"),
              from: [layer("app"), layer("settings")],
              message:
                "A feature imports neither the other feature nor the app; move what both need into shared or conversation.",
            },
            {
              target: layer("settings"),
              from: [layer("app"), layer("chat")],
              message:
                "A feature imports neither the other feature nor the app; move what both need into shared or conversation.",
            },
          ],
        },
      ],
    },
  },
  {
    // The two classic hook rules only, and only for the page's code: Playwright fixtures also
    // call a function named use, which is not a React hook.
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "warn" },
  },
  {
    // Playwright fixtures that need no other fixture take an empty pattern, as its guides write them.
    files: ["e2e/**/*.ts"],
    rules: { "no-empty-pattern": "off" },
  },
  prettier,
);
