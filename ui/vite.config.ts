import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The built page is embedded into the host and served from its own scheme, so every asset
// path is absolute ("/assets/...") and the output is plain files with no source maps.
export default defineConfig({
  plugins: [react()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
    // One stylesheet for the whole page: the lazily loaded screens add no CSS files of their own.
    cssCodeSplit: false,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A test's time limit only catches a hang. The suite shares a small machine with the build and
    // the other suites, where a test that takes half a second alone can take several.
    testTimeout: 20_000,
  },
});
