// The AI panel of the sidebar: the current chat with its turns, the input, and the history of
// kept chats. Its state lives in the chat store; the panel only shows it and forwards actions.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { ChevronRight, Copy, History, Pencil, Plus, Terminal, Trash2 } from "lucide-react";
import { commands } from "../client/commands";
import type { AskSource, ChatSummary } from "../client/types";
import { sendGraphSignal } from "../graph";
import { isMac } from "../ui/commandRegistry";
import { onSideFocus } from "../ui/sidebar";
import type { SidebarPaneProps } from "../ui/sidebarPanes";
import { useShell } from "../ui/shellContext";
import { settingsRequest } from "../ui/settingsStore";
import { Answer, type CitationContext } from "../answer";
import { chatStore, type Turn } from "./chatStore";
import { HISTORY_GROUPS, historyGroup, modelInUse, resumeRunnable, stepsSummary, timeAgo, titleMatches } from "./text";

const NEW_CHAT_KEYS = isMac ? "⌘⇧N" : "Ctrl+Shift+N";
const FOLLOW_MARGIN = 48;

const useChat = () => useSyncExternalStore(chatStore.subscribe, chatStore.get);

export function AiPanel({ visible }: SidebarPaneProps) {
  const state = useChat();
  const [model, setModel] = useState<string | null>(null);

  useEffect(() => {
    if (!visible) return;
    let live = true;
    commands.settings().then(
      (view) => live && setModel(modelInUse(view)),
      () => live && setModel(""),
    );
    return () => {
      live = false;
    };
  }, [visible]);

  const history = state.view === "history";
  return (
    <div className="ai-panel" data-testid="ai-panel">
      <Header history={history} model={model ?? ""} />
      {history ? <HistoryView chats={state.chats} /> : <Conversation noModel={model === ""} />}
      {history ? null : <Input visible={visible} />}
    </div>
  );
}

function Header({ history, model }: { history: boolean; model: string }) {
  const { chat } = useChat();
  const [editing, setEditing] = useState<string | null>(null);
  const empty = chat.turns.length === 0;
  const title = history ? "Chats" : chat.title !== "" ? chat.title : "New chat";
  const commit = () => {
    if (editing !== null && chat.id !== null) void chatStore.renameChat(chat.id, editing);
    setEditing(null);
  };
  return (
    <div className="ai-header">
      <div className="ai-header-text">
        {editing !== null ? (
          <input
            className="ai-title-input"
            aria-label="Chat title"
            autoFocus
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
              else if (e.key === "Escape") {
                e.stopPropagation();
                setEditing(null);
              }
            }}
          />
        ) : (
          <h2
            className="ai-title"
            onDoubleClick={() => {
              if (!history && chat.id !== null) setEditing(chat.title);
            }}
          >
            {title}
          </h2>
        )}
        {model !== "" ? <span className="ai-model">{model}</span> : null}
      </div>
      <button
        type="button"
        className="icon-button"
        aria-label="Chats"
        aria-pressed={history}
        data-tip="Chats"
        onClick={() => chatStore.showView(history ? "chat" : "history")}
      >
        <History size={15} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="New chat"
        data-tip="New chat"
        data-tip-keys={NEW_CHAT_KEYS}
        disabled={empty && !history}
        onClick={() => chatStore.newChat()}
      >
        <Plus size={15} />
      </button>
    </div>
  );
}

function Conversation({ noModel }: { noModel: boolean }) {
  const { chat, chats, breakOff } = useChat();
  const log = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const count = chat.turns.length;

  // A new turn scrolls to the end; growing content is followed while the reader is near it.
  useLayoutEffect(() => {
    const el = log.current;
    if (el !== null) el.scrollTop = el.scrollHeight;
    follow.current = true;
  }, [count]);
  useLayoutEffect(() => {
    const el = log.current;
    if (el !== null && follow.current) el.scrollTop = el.scrollHeight;
  });

  return (
    <div
      className="ai-log"
      ref={log}
      data-testid="ai-log"
      onScroll={(e) => {
        const el = e.currentTarget;
        follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_MARGIN;
      }}
    >
      {breakOff !== null ? (
        <p className="ai-break">
          New chat after a break ·{" "}
          <button type="button" className="ai-link" onClick={() => void chatStore.continuePrevious()}>
            Continue “{breakOff.title}”
          </button>
        </p>
      ) : null}
      {count === 0 ? <EmptyChat chats={chats} noModel={noModel} /> : chat.turns.map((t) => <TurnView key={t.local} turn={t} />)}
    </div>
  );
}

function EmptyChat({ chats, noModel }: { chats: ChatSummary[]; noModel: boolean }) {
  return (
    <div className="ai-empty">
      <h3>Ask your memory</h3>
      <p>The model searches and reads your notes, then answers with the ones it used as sources. Ask a follow-up to keep going.</p>
      {noModel ? (
        <button type="button" className="ai-link" onClick={() => settingsRequest.set({})}>
          Choose a model in Settings
        </button>
      ) : null}
      {chats.length > 0 ? (
        <div className="ai-recent">
          <div className="ai-recent-head">
            <span>Recent chats</span>
            <button type="button" className="ai-link" onClick={() => chatStore.showView("history")}>
              All
            </button>
          </div>
          {chats.slice(0, 3).map((c) => (
            <button type="button" key={c.id} className="ai-recent-row" onClick={() => void chatStore.openChat(c.id)}>
              <span className="ai-row-title">{c.title !== "" ? c.title : "Untitled chat"}</span>
              <span className="ai-row-time">{timeAgo(c.updated)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

const folderOf = (path: string) => {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
};

function TurnView({ turn }: { turn: Turn }) {
  const { ops } = useShell();
  const working = turn.state === "working";
  const writing = working && turn.text !== "";
  const open = (source: { path: string }) => ops.open(source.path);
  const citations = useMemo<CitationContext>(
    () => ({
      sources: turn.sources,
      final: !working,
      open,
      highlight: (source) => sendGraphSignal({ kind: "highlight", id: source?.note_id ?? null }),
    }),
    // `open` only reaches the shell's operations, which do not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [turn.sources, working],
  );
  return (
    <article className="ai-turn" data-state={turn.state}>
      <p className="ai-question">{turn.question}</p>
      {working && turn.text === "" ? (
        <ol className="ai-steps ai-steps-live">
          {turn.steps.slice(0, -1).map((s, i) => (
            <li key={i} className="ai-step-done">
              {s}
            </li>
          ))}
          <li className="ai-step-current shimmer">{turn.steps.at(-1) ?? "Thinking"}…</li>
        </ol>
      ) : turn.steps.length > 0 ? (
        <details className="ai-steps-summary">
          <summary>
            <ChevronRight size={12} className="ai-chevron" />
            {stepsSummary(turn.steps)}
          </summary>
          <ol className="ai-steps">
            {turn.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        </details>
      ) : null}
      {turn.text !== "" ? (
        <Answer className="ai-answer" text={turn.text} streaming={working} citations={citations} />
      ) : null}
      {turn.state === "error" ? <p className="ai-error">Couldn't answer: {turn.error}</p> : null}
      {turn.state === "stopped" ? <p className="ai-note">Stopped.</p> : null}
      {turn.state === "done" && turn.text === "" ? (
        <p className="ai-note">
          {turn.sources.length > 0 ? "Choose a model in Settings to get answers. These notes match:" : "Nothing in your memory about this."}
        </p>
      ) : null}
      {!writing && turn.sources.length > 0 ? (
        <div className="ai-sources">
          {turn.text !== "" ? <h4>Sources</h4> : null}
          {turn.sources.map((s) => (
            <button
              type="button"
              key={`${s.n}-${s.note_id}`}
              className="ai-source"
              onClick={() => open(s)}
              onPointerEnter={() => sendGraphSignal({ kind: "highlight", id: s.note_id })}
              onPointerLeave={() => sendGraphSignal({ kind: "highlight", id: null })}
            >
              <span className="ai-source-n">{s.n}</span>
              <span className="ai-source-title">{s.title}</span>
              <span className="ai-source-folder">{folderOf(s.path)}</span>
            </button>
          ))}
        </div>
      ) : null}
      {turn.state === "done" && turn.text !== "" ? <TurnActions turn={turn} /> : null}
    </article>
  );
}

const SAVE_LABELS = { saving: "Saving…", saved: "Saved to memory", failed: "Couldn't save. Try again" } as const;

function TurnActions({ turn }: { turn: Turn }) {
  const { ops } = useShell();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  const session = turn.session;
  const hasResume = session !== undefined && typeof session.resume === "string" && session.resume !== "";
  const copy = (text: string) => navigator.clipboard.writeText(text).catch(() => undefined);
  return (
    <div className="ai-actions">
      <button
        type="button"
        className="ai-action"
        onClick={() => {
          void copy(turn.text);
          setCopied(true);
        }}
      >
        <Copy size={13} /> {copied ? "Copied" : "Copy"}
      </button>
      <button
        type="button"
        className="ai-action"
        disabled={turn.saved === "saving" || turn.saved === "saved"}
        onClick={() => void chatStore.saveAsMemory(turn.local)}
      >
        {turn.saved !== undefined ? SAVE_LABELS[turn.saved] : "Save as memory"}
      </button>
      {resumeRunnable(session) ? (
        <button
          type="button"
          className="ai-action"
          data-tip={`Resume ${session.agent} session ${session.id}`}
          onClick={() => ops.continueInTerminal(session.resume)}
        >
          <Terminal size={13} /> Continue in {session.agent}
        </button>
      ) : null}
      {hasResume ? (
        <button type="button" className="ai-action" aria-label="Copy the resume command" data-tip="Copy the resume command" onClick={() => void copy(session.resume)}>
          <Copy size={13} />
        </button>
      ) : null}
    </div>
  );
}

function Input({ visible }: { visible: boolean }) {
  const { chat } = useChat();
  const [text, setText] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);
  const working = chat.turns.some((t) => t.state === "working");
  const followUp = chat.turns.some((t) => t.state === "done");

  useEffect(() => onSideFocus("ai", () => field.current?.focus()), []);
  useEffect(() => {
    if (visible) field.current?.focus();
  }, [visible]);
  useLayoutEffect(() => {
    const el = field.current;
    if (el === null) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(180, el.scrollHeight + el.offsetHeight - el.clientHeight)}px`;
  }, [text, visible]);

  const submit = () => {
    if (text.trim() === "") return;
    chatStore.ask(text);
    setText("");
  };
  const stopping = working && text === "";
  return (
    <div className="ai-input">
      <textarea
        ref={field}
        rows={1}
        aria-label="Question"
        placeholder={followUp ? "Ask a follow-up…" : "Ask your memory…"}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            submit();
          }
        }}
      />
      <button type="button" className="button ai-send" onClick={() => (stopping ? chatStore.stop() : submit())}>
        {stopping ? "Stop" : "Ask"}
      </button>
    </div>
  );
}

const DELETE_ARM_MS = 3000;

function HistoryView({ chats }: { chats: ChatSummary[] }) {
  const [filter, setFilter] = useState("");
  const [armed, setArmed] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  useEffect(() => {
    if (armed === null) return;
    const timer = setTimeout(() => setArmed(null), DELETE_ARM_MS);
    return () => clearTimeout(timer);
  }, [armed]);

  const shown = chats.filter((c) => titleMatches(c.title, filter));
  const now = Date.now();
  const commitRename = () => {
    if (renaming !== null) void chatStore.renameChat(renaming.id, renaming.title);
    setRenaming(null);
  };
  return (
    <div
      className="ai-history"
      onKeyDown={(e) => {
        // From a row or its buttons as from the filter, Escape leaves the history view.
        if (e.key !== "Escape" || e.defaultPrevented) return;
        e.preventDefault();
        chatStore.showView("chat");
      }}
    >
      <input
        className="ai-filter"
        placeholder="Find a chat"
        aria-label="Find a chat"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          if (filter !== "") setFilter("");
          else chatStore.showView("chat");
        }}
      />
      {chats.length === 0 ? (
        <p className="ai-note">No chats yet. They're kept here once you ask something.</p>
      ) : shown.length === 0 ? (
        <p className="ai-note">No chat is called that.</p>
      ) : (
        HISTORY_GROUPS.map((group) => {
          const rows = shown.filter((c) => historyGroup(c.updated, now) === group);
          if (rows.length === 0) return null;
          return (
            <section key={group} className="ai-history-group">
              <h4>{group}</h4>
              {rows.map((c) => (
                <div key={c.id} className="ai-history-row">
                  {renaming?.id === c.id ? (
                    <input
                      className="ai-title-input"
                      aria-label="Chat title"
                      autoFocus
                      value={renaming.title}
                      onChange={(e) => setRenaming({ id: c.id, title: e.target.value })}
                      onBlur={commitRename}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") commitRename();
                        else if (e.key === "Escape") {
                          e.stopPropagation();
                          setRenaming(null);
                        }
                      }}
                    />
                  ) : (
                    <button type="button" className="ai-history-open" onClick={() => void chatStore.openChat(c.id)}>
                      <span className="ai-row-title">{c.title !== "" ? c.title : "Untitled chat"}</span>
                      <span className="ai-row-time">
                        {timeAgo(c.updated, now)} · {c.turns} {c.turns === 1 ? "question" : "questions"}
                      </span>
                    </button>
                  )}
                  <button type="button" className="icon-button" aria-label="Rename" data-tip="Rename" onClick={() => setRenaming({ id: c.id, title: c.title })}>
                    <Pencil size={13} />
                  </button>
                  <button
                    type="button"
                    className={armed === c.id ? "ai-delete armed" : "icon-button ai-delete"}
                    aria-label={armed === c.id ? "Delete?" : "Delete"}
                    data-tip="Move to the trash"
                    onClick={() => {
                      if (armed === c.id) {
                        setArmed(null);
                        void chatStore.deleteChat(c.id);
                      } else setArmed(c.id);
                    }}
                  >
                    {armed === c.id ? "Delete?" : <Trash2 size={13} />}
                  </button>
                </div>
              ))}
            </section>
          );
        })
      )}
    </div>
  );
}
