// The terminal session adapter over the terminal commands and their two channels.
import { bridge } from "./bridge";
import { invoke } from "./invoke";
import type { ShellInfo, TerminalOpened } from "./types";

export interface TerminalSession {
  id: number;
  shell: ShellInfo;
  write(data: string): Promise<null>;
  resize(cols: number, rows: number): Promise<null>;
  close(): Promise<null>;
}

export const TERMINALS_NEED_DESKTOP = "Terminals need the Quorvane desktop app.";

export async function openTerminal(
  cols: number,
  rows: number,
  run: string | null | undefined,
  onData: (bytes: Uint8Array) => void,
  onExit: (code: number | null) => void,
): Promise<TerminalSession> {
  if (bridge === null) throw TERMINALS_NEED_DESKTOP;
  const output = new bridge.Channel<number[] | Uint8Array>();
  output.onmessage = (chunk) => onData(chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk));
  const exit = new bridge.Channel<number | null>();
  exit.onmessage = (code) => onExit(code);
  const opened = await invoke<TerminalOpened>("terminal_open", {
    cols,
    rows,
    run: run ?? null,
    output,
    exit,
  });
  const id = opened.id;
  return {
    id,
    shell: opened.shell,
    write: (data) => invoke<null>("terminal_write", { id, data }),
    resize: (c, r) => invoke<null>("terminal_resize", { id, cols: c, rows: r }),
    close: () => invoke<null>("terminal_close", { id }),
  };
}
