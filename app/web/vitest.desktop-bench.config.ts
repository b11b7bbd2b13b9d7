import { defineConfig } from "vitest/config";

// The page-speed benchmark in the real desktop program (`make bench`, scripts/bench-desktop.sh):
// driven through WebDriver like the journeys, inside a private X session. Not a test.
export default defineConfig({
  test: {
    include: ["bench/**/*.journey-bench.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
  },
});
