// Lint rules for the UI (`make lint` runs them; Prettier owns the layout, so no rule here is
// about spacing). Beyond the TypeScript and hooks rules, two import rules keep the folders
// layered: nothing imports in a circle, and the layers only ever import downwards:
//   shell  <-  conversation  <-  chat, settings
// so the shell knows nothing of conversations and the conversation engine nothing of screens.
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
              target: layer("shell"),
              from: [layer("conversation"), layer("chat"), layer("settings")],
              message: "The shell sits below the conversation and the screens; pass what it needs down instead.",
            },
            {
              target: layer("conversation"),
              from: [layer("chat"), layer("settings")],
              message: "The conversation engine knows no screen; let the screen call it instead.",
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
  {
    // The router is the one place that knows every screen: it loads chat and settings lazily.
    files: ["src/shell/router.tsx"],
    rules: { "import-x/no-restricted-paths": "off" },
  },
  prettier,
);
