// The one road from the page to the backend. Desktop mode hands each call to the program's
// bridge; demo mode hands it to the browser demo, a separate chunk fetched on first use.
import { bridge } from "./bridge";
import { errorText } from "./errors";

type DemoModule = typeof import("./demo/demo");

let demo: Promise<DemoModule> | null = null;

/** The demo back end, imported once. A failed import is forgotten so the next call retries. */
export function loadDemo(): Promise<DemoModule> {
  if (demo === null) {
    const loading = import("./demo/demo");
    demo = loading;
    loading.catch(() => {
      if (demo === loading) demo = null;
    });
  }
  return demo;
}

/**
 * Sends one command with its named arguments and resolves to the reply. A rejection is always
 * the backend's error text, a string. Used by the command object and by the views that make
 * direct calls (ask, dictation, terminal, updates, the search-model poll).
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    if (bridge !== null) return (await bridge.invoke(cmd, args)) as T;
    const backend = await loadDemo();
    // Copies on the way in and out, as the program's JSON road would, so no view holds the
    // demo's own objects.
    const reply = await backend.command(cmd, structuredClone(args));
    return structuredClone(reply) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/** Sends raw bytes as the request body with request headers (desktop mode only). */
export async function invokeBytes<T>(
  cmd: string,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<T> {
  if (bridge === null) throw `${cmd} isn't available in the browser demo`;
  try {
    return (await bridge.invoke(cmd, body, { headers })) as T;
  } catch (error) {
    throw errorText(error);
  }
}
