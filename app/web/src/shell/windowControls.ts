// The window's own controls, through the desktop bridge. Loaded only in desktop mode; every
// call's failure is ignored (the window manager may refuse).
import { bridge } from "../client/bridge";

const ignore = () => undefined;

export const windowControls = {
  minimize: () => void bridge?.window.minimize().catch(ignore),
  toggleMaximize: () => void bridge?.window.toggleMaximize().catch(ignore),
  close: () => void bridge?.window.close().catch(ignore),
  isMaximized: (): Promise<boolean> => bridge?.window.isMaximized().catch(() => false) ?? Promise.resolve(false),
  onResized: (handler: () => void): Promise<() => void> =>
    bridge?.window.onResized(handler).catch(() => ignore) ?? Promise.resolve(ignore),
};

export type WindowControls = typeof windowControls;
