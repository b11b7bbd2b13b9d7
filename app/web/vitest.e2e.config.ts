import { defineConfig } from "vitest/config";

// Page tests: real headless Chromium against `vite preview` of the built page. One browser and
// one preview server serve every file (see e2e/globalSetup.ts).
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/globalSetup.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    // A loaded machine can take seconds to settle a page; polls wait that long before failing.
    expect: { poll: { timeout: 20_000 } },
    hookTimeout: 60_000,
    reporters: ["default", "./scripts/countReporter.ts"],
  },
});
