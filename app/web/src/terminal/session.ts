// A terminal view's sessions, apart from the emulator: opening one sized to the view, the line
// printed when the shell ends, Enter-only restarts, and closing a session that opened after the
// view went away.
import type { TerminalSession } from "../client/terminal";

export interface Screen {
  readonly cols: number;
  readonly rows: number;
  write(data: string | Uint8Array): void;
}

export type OpenSession = (
  cols: number,
  rows: number,
  run: string | null,
  onData: (bytes: Uint8Array) => void,
  onExit: (code: number | null) => void,
) => Promise<TerminalSession>;

export function endedLine(code: number | null): string {
  const detail = code !== null && code !== 0 ? ` (exit code ${code})` : "";
  return `\r\n\x1b[2m[shell ended${detail}. Press Enter to start a new one]\x1b[0m\r\n`;
}

const errorText = (error: unknown) =>
  typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

export class Sessions {
  private current: TerminalSession | null = null;
  private ended = false;
  private gone = false;

  constructor(
    private readonly screen: Screen,
    private readonly open: OpenSession,
    private readonly fit: () => void,
  ) {}

  async start(run: string | null): Promise<void> {
    this.ended = false;
    this.fit();
    let session: TerminalSession | null = null;
    let exited = false;
    try {
      session = await this.open(
        this.screen.cols,
        this.screen.rows,
        run,
        (bytes) => !this.gone && this.screen.write(bytes),
        (code) => {
          exited = true;
          if (session !== null && this.current === session) this.current = null;
          if (this.gone) return;
          this.ended = true;
          this.screen.write(endedLine(code));
        },
      );
    } catch (error) {
      if (!this.gone) this.screen.write(`\x1b[31m${errorText(error)}\x1b[0m\r\n`);
      return;
    }
    if (this.gone) {
      void session.close().catch(() => undefined);
      return;
    }
    if (!exited) this.current = session;
  }

  /** The emulator's input: to the shell, or Enter after the end starts a plain shell. */
  input(data: string): void {
    if (this.current !== null) {
      void this.current.write(data).catch(() => undefined);
      return;
    }
    if (this.ended && data === "\r") void this.start(null);
  }

  resize(cols: number, rows: number): void {
    void this.current?.resize(cols, rows).catch(() => undefined);
  }

  dispose(): void {
    this.gone = true;
    const session = this.current;
    this.current = null;
    void session?.close().catch(() => undefined);
  }
}

export interface KeyLike {
  type: string;
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  preventDefault(): void;
}

export interface Selection {
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
}

/**
 * The emulator's key filter: false keeps a key from the shell. Ctrl+` goes to the page (a new
 * terminal), Ctrl+V to the browser (paste), and Ctrl+C copies when Shift is held or text is
 * selected; every other key goes to the shell.
 */
export function filterKey(e: KeyLike, term: Selection, copy: (text: string) => Promise<void>): boolean {
  if (e.type !== "keydown" || !e.ctrlKey || e.altKey || e.metaKey) return true;
  const key = e.key.toLowerCase();
  if (key === "`" || e.code === "Backquote") return false;
  if (key === "v") return false;
  if (key === "c" && (e.shiftKey || term.hasSelection())) {
    e.preventDefault();
    void copy(term.getSelection()).catch(() => undefined);
    term.clearSelection();
    return false;
  }
  return true;
}
