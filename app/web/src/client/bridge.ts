// The desktop program's page-side bridge. The program defines `window.__QUORVANE_BRIDGE__` with
// a document-start script, so its presence at load is what desktop mode means. Only the command
// client and the few views that drive the window directly read it.

/** A per-call callback object; it travels inside arguments as `{"__channel": id}`. */
export interface BridgeChannel<T = unknown> {
  onmessage: ((message: T) => void) | null;
  toJSON(): { __channel: number };
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface BridgeWindow {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Calls the handler after every resize of the window; resolves to the unsubscribe function. */
  onResized(handler: () => void): Promise<() => void>;
}

export interface DesktopBridge {
  /**
   * Runs a program command. Resolves to the JSON reply, or to a Uint8Array for byte replies;
   * rejects with the error text.
   */
  invoke(cmd: string, args?: object | Uint8Array, options?: InvokeOptions): Promise<unknown>;
  Channel: new <T = unknown>() => BridgeChannel<T>;
  /** Subscribes to a program event; the handler receives the event's payload. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  version(): Promise<string>;
  window: BridgeWindow;
  /** Whether the build can update itself: it names an update manifest and a signing key. */
  updates: { configured: boolean };
}

declare global {
  interface Window {
    __QUORVANE_BRIDGE__?: DesktopBridge;
  }
}

/** The bridge as it was at load, or null in a plain browser. Decided once. */
export const bridge: DesktopBridge | null =
  typeof window === "undefined" ? null : (window.__QUORVANE_BRIDGE__ ?? null);

export const desktopMode: boolean = bridge !== null;
