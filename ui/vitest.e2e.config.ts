import { defineConfig } from "vitest/config";

// Browser tests: Chromium driven against `morvo --serve`. One file at a time,
// since each starts its own morvo and browser.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
