// Starts one `vite preview` of the built page on a free loopback port, sending the program's
// content security policy, and one headless Chromium that every page test connects to.
import { fileURLToPath } from "node:url";
import { existsSync } from "node:fs";
import { preview } from "vite";
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";
import { PREVIEW_POLICY } from "../policy";
import { freePort } from "./fixtures/freePort";

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
    wsEndpoint: string;
  }
}

export const CHROMIUM = process.env.QUORVANE_CHROMIUM ?? "/usr/bin/chromium";

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const root = fileURLToPath(new URL("..", import.meta.url));
  if (!existsSync(`${root}/dist/index.html`)) throw new Error("build the page first (npx vite build)");
  const port = await freePort();
  const server = await preview({
    root,
    configFile: false,
    logLevel: "warn",
    preview: {
      host: "127.0.0.1",
      port,
      strictPort: true,
      headers: { "Content-Security-Policy": PREVIEW_POLICY },
    },
  });
  const browser = await chromium.launchServer({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-dev-shm-usage",
      // WebGL through ANGLE on SwiftShader, the same on every machine with or without a GPU.
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
    ],
  });
  project.provide("baseURL", `http://127.0.0.1:${port}`);
  project.provide("wsEndpoint", browser.wsEndpoint());
  return async () => {
    await browser.close();
    await server.close();
  };
}
