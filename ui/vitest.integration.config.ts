import { defineConfig } from "vitest/config";

// Tests of the conversation engine against the real reference service and daemon, which they
// start themselves on free loopback ports. They run in Node, one file at a time, with the
// binaries named by VELKARI_SERVICE_BIN and VELKARI_DAEMON_BIN (set by CTest).
export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.integration.ts"],
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
