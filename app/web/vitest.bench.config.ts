import { defineConfig } from "vitest/config";

// Page benchmarks of pure modules (`make bench`); figures only, no assertions.
export default defineConfig({
  test: {
    environment: "node",
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
