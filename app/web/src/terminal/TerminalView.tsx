// The terminal tab: an emulator wired to a shell session of the program. Loaded as its own
// chunk the first time a terminal tab shows.
import { useEffect, useRef } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import { openTerminal } from "../client/terminal";
import { resolvedTheme, subscribeAppearance } from "../styles/appearance";
import { TERMINAL_HOST } from "../ui/commandRegistry";
import type { TabViewProps } from "../ui/tabViews";
import { filterKey, Sessions } from "./session";
import { monoFont, terminalTheme } from "./theme";
import "./terminal.css";

const cssVar = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name);

export default function TerminalView({
  tab,
}: TabViewProps<{ kind: "terminal"; id: string; title: string; run?: string }>) {
  const ref = useRef<HTMLDivElement>(null);
  const run = tab.run ?? null;

  useEffect(() => {
    const el = ref.current;
    if (el === null) return;
    const term = new Terminal({
      fontSize: 13,
      lineHeight: 1.2,
      cursorBlink: true,
      scrollback: 10_000,
      fontFamily: monoFont(cssVar),
      theme: terminalTheme(cssVar, resolvedTheme()),
      allowProposedApi: false,
    });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    term.open(el);
    const fit = () => {
      // A hidden tab has no size; fitting it would shrink the shell to nothing.
      if (el.clientWidth === 0 || el.clientHeight === 0) return;
      try {
        fitAddon.fit();
      } catch {
        return;
      }
      term.refresh(0, term.rows - 1);
    };
    const sessions = new Sessions(term, openTerminal, fit);
    term.attachCustomKeyEventHandler((e) =>
      filterKey(e, term, (text) => navigator.clipboard.writeText(text)),
    );
    const data = term.onData((d) => sessions.input(d));
    const resized = term.onResize(({ cols, rows }) => sessions.resize(cols, rows));
    term.focus();

    fit();
    const observer = new ResizeObserver(() => fit());
    observer.observe(el);
    const unAppearance = subscribeAppearance(() => {
      term.options.theme = terminalTheme(cssVar, resolvedTheme());
    });
    let live = true;
    void document.fonts?.ready.then(() => {
      if (!live) return;
      term.options.fontFamily = monoFont(cssVar);
      fit();
    });
    void sessions.start(run);

    return () => {
      live = false;
      sessions.dispose();
      observer.disconnect();
      unAppearance();
      data.dispose();
      resized.dispose();
      term.dispose();
    };
    // The session starts once per mount with the tab's start command.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The page's key handler lets only terminal commands through inside a TERMINAL_HOST element;
  // without the mark, Ctrl+Shift+T typed into the shell would open a daily note.
  return <div ref={ref} className="terminal-pane terminal" data-testid="terminal" {...{ [TERMINAL_HOST]: "" }} />;
}
