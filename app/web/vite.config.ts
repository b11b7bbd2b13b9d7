import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { PREVIEW_POLICY } from "./policy.ts";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // Every asset stays a file under /assets/: fonts and pictures are served by path, never
    // inlined as data addresses.
    assetsInlineLimit: 0,
    // The desktop web view is a current WebKit; no legacy output.
    target: "es2022",
    sourcemap: false,
  },
  // Workers must be same-origin module files: the page's policy allows no blob: scripts.
  worker: { format: "es" },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", headers: { "Content-Security-Policy": PREVIEW_POLICY } },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // A loaded machine can take seconds to import a test's first module under jsdom.
    testTimeout: 20_000,
    reporters: ["default", "./scripts/countReporter.ts"],
  },
});
