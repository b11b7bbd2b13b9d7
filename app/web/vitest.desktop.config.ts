import { defineConfig } from "vitest/config";

// Journeys through the real desktop program, driven by WebDriver (WebKitWebDriver) inside a
// private X session (scripts/gui-session.sh). One program runs at a time.
export default defineConfig({
  test: {
    include: ["e2e-desktop/**/*.journey.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 20_000, interval: 100 } },
    reporters: ["default", "./scripts/countReporter.ts"],
  },
});
