// The Vite configuration of the UI bench pages (each bench folder holds a page.html and page.tsx),
// built with the UI's own toolchain. The page's own imports of React resolve to the UI's packages;
// everything under ui/src resolves as it does in the app.
import { fileURLToPath } from "node:url";
import react from "../ui/node_modules/@vitejs/plugin-react/dist/index.js";

const ui = fileURLToPath(new URL("../ui/", import.meta.url));

/** The configuration for the bench page in the folder of the module at `configUrl`. */
export function benchPageConfig(configUrl) {
  return {
    root: fileURLToPath(new URL(".", configUrl)),
    base: "/",
    logLevel: "warn",
    plugins: [react()],
    resolve: {
      alias: [
        { find: /^react$/, replacement: `${ui}node_modules/react/index.js` },
        { find: /^react\/jsx-runtime$/, replacement: `${ui}node_modules/react/jsx-runtime.js` },
        { find: /^react\/jsx-dev-runtime$/, replacement: `${ui}node_modules/react/jsx-dev-runtime.js` },
        { find: /^react-dom$/, replacement: `${ui}node_modules/react-dom/index.js` },
        { find: /^react-dom\/client$/, replacement: `${ui}node_modules/react-dom/client.js` },
      ],
    },
    build: { target: "es2022", sourcemap: false, emptyOutDir: true, rollupOptions: { input: "page.html" } },
  };
}
