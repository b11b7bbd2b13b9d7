// The chat store: the conversation of the AI panel, the ask loop that fills it, the list of kept
// chats and the break-off record. One store lives for the page's life; it starts with no chat
// open. Everything the backend is asked goes through `ChatDeps`, so tests and the developer
// panel can drive it with their own.
import { ask as askStream } from "../client/ask";
import { commands } from "../client/commands";
import type { AskEvent, AskSession, AskSource, ChatDocument, ChatSummary, HistoryTurn } from "../client/types";
import { sendGraphSignal, type GraphSignal } from "../graph";
import { chatId, chatTitle } from "./text";

export type TurnState = "working" | "done" | "error" | "stopped";
export type SavedState = "saving" | "saved" | "failed";

export interface Turn {
  /** Page-wide, never stored. */
  local: number;
  question: string;
  text: string;
  steps: string[];
  sources: AskSource[];
  state: TurnState;
  /** When the question was asked, in milliseconds. */
  at: number;
  session?: AskSession;
  error?: string;
  saved?: SavedState;
}

export interface Chat {
  id: string | null;
  title: string;
  created: number;
  turns: Turn[];
}

export interface BreakOff {
  id: string;
  title: string;
}

export interface ChatState {
  chat: Chat;
  chats: ChatSummary[];
  view: "chat" | "history";
  breakOff: BreakOff | null;
}

export interface AskOptions {
  /** Start a new chat even without a pause. */
  fresh?: boolean;
  /** Stay in this chat even after a pause. */
  here?: boolean;
}

export interface ChatDeps {
  ask(question: string, history: HistoryTurn[], resume: string | null, onEvent: (event: AskEvent) => void): Promise<void>;
  answerCancel(): Promise<unknown>;
  chatsList(): Promise<ChatSummary[]>;
  chatLoad(id: string): Promise<ChatDocument>;
  chatSave(chat: ChatDocument): Promise<unknown>;
  chatDelete(id: string): Promise<unknown>;
  saveAnswer(question: string, answer: string, sources: string[], session?: AskSession | null): Promise<unknown>;
  signal(signal: GraphSignal): void;
  now(): number;
  random(): number;
  log(prefix: string, error: unknown): void;
}

export const PAUSE_MS = 3_600_000;

let nextLocal = 1;
const localId = () => nextLocal++;

const emptyChat = (): Chat => ({ id: null, title: "", created: 0, turns: [] });

/** The stored form of a chat: every turn that is not working, without its local id. */
export function chatDocument(chat: Chat & { id: string }, updated: number): ChatDocument {
  const turns = chat.turns
    .filter((t) => t.state !== "working")
    .map((t) => {
      const stored: Record<string, unknown> = {
        question: t.question,
        text: t.text,
        steps: [...t.steps],
        sources: t.sources.map((s) => ({ ...s })),
        at: t.at,
        state: t.state,
      };
      if (t.session !== undefined) stored.session = { ...t.session };
      if (t.error !== undefined) stored.error = t.error;
      if (t.saved === "saved") stored.saved = "saved";
      return stored;
    });
  return { id: chat.id, title: chat.title, created: chat.created, updated, turns };
}

const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const STATES: readonly string[] = ["done", "error", "stopped"];

function readSources(v: unknown): AskSource[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((s): s is Record<string, unknown> => typeof s === "object" && s !== null)
    .map((s, i) => ({ n: typeof s.n === "number" ? s.n : i + 1, note_id: text(s.note_id), path: text(s.path), title: text(s.title) }));
}

function readSession(v: unknown): AskSession | undefined {
  if (typeof v !== "object" || v === null) return undefined;
  const s = v as Record<string, unknown>;
  if (typeof s.agent !== "string" || typeof s.id !== "string") return undefined;
  return { agent: s.agent, id: s.id, resume: typeof s.resume === "string" ? s.resume : (null as unknown as string) };
}

/** A stored document read tolerantly (it is a file others may edit); turns get fresh local ids. */
export function chatFromDocument(doc: ChatDocument, id: string): Chat {
  const raw = Array.isArray(doc.turns) ? doc.turns : [];
  const turns: Turn[] = raw
    .filter((t): t is Record<string, unknown> => typeof t === "object" && t !== null)
    .map((t) => {
      const turn: Turn = {
        local: localId(),
        question: text(t.question),
        text: text(t.text),
        steps: Array.isArray(t.steps) ? t.steps.filter((s): s is string => typeof s === "string") : [],
        sources: readSources(t.sources),
        state: (STATES.includes(text(t.state)) ? t.state : "stopped") as TurnState,
        at: num(t.at),
      };
      const session = readSession(t.session);
      if (session !== undefined) turn.session = session;
      if (typeof t.error === "string") turn.error = t.error;
      if (t.saved === "saved") turn.saved = "saved";
      return turn;
    });
  return { id, title: text(doc.title), created: num(doc.created), turns };
}

export type ChatStore = ReturnType<typeof createChatStore>;

export function createChatStore(deps: ChatDeps) {
  let state: ChatState = { chat: emptyChat(), chats: [], view: "chat", breakOff: null };
  const listeners = new Set<() => void>();
  let generation = 0;
  /** Whether the current chat lit notes on the graph. */
  let lit = false;
  /**
   * The working turn whose text a "discard" dropped, kept on screen until the next record:
   * a token then replaces it, anything else clears it. The answer that follows a discard thus
   * never shows an empty turn for a frame between the two.
   */
  let discarded: number | null = null;
  /** The last save of each chat id, so a delete or a later save waits for it. */
  const saves = new Map<string, Promise<void>>();
  let listTicket = 0;

  const set = (change: Partial<ChatState>) => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener();
  };
  const setChat = (chat: Chat) => set({ chat });
  const updateTurn = (local: number, change: (turn: Turn) => Turn) => {
    const { chat } = state;
    if (!chat.turns.some((t) => t.local === local)) return;
    setChat({ ...chat, turns: chat.turns.map((t) => (t.local === local ? change(t) : t)) });
  };

  const pendingSave = (id: string): Promise<void> => saves.get(id) ?? Promise.resolve();

  async function refresh(): Promise<void> {
    listTicket += 1;
    const ticket = listTicket;
    try {
      const chats = await deps.chatsList();
      if (ticket === listTicket) set({ chats: Array.isArray(chats) ? chats : [] });
    } catch (error) {
      deps.log("Couldn't list the chats:", error);
    }
  }

  function save(): Promise<void> {
    const { chat } = state;
    if (chat.id === null || !chat.turns.some((t) => t.state !== "working")) return Promise.resolve();
    const id = chat.id;
    const doc = chatDocument({ ...chat, id }, deps.now());
    // Saves of one chat go out in order, so an older document never lands last.
    const next = pendingSave(id)
      .then(() => deps.chatSave(doc))
      .then(
        () => {
          void refresh();
        },
        (error: unknown) => deps.log("Couldn't keep the chat:", error),
      );
    saves.set(id, next);
    void next.then(() => {
      if (saves.get(id) === next) saves.delete(id);
    });
    return next;
  }

  function clearLit(): void {
    if (!lit) return;
    lit = false;
    deps.signal({ kind: "clear" });
  }

  function stop(): void {
    const working = state.chat.turns.find((t) => t.state === "working");
    if (working === undefined) return;
    generation += 1;
    deps.answerCancel().catch(() => undefined);
    const drop = discarded === working.local;
    discarded = null;
    updateTurn(working.local, (t) => ({ ...t, text: drop ? "" : t.text, state: "stopped" }));
    void save();
  }

  function stopAndClear(): void {
    stop();
    setChat(emptyChat());
    clearLit();
  }

  function ask(question: string, options: AskOptions = {}): void {
    const q = question.trim();
    if (q === "") return;
    const now = deps.now();
    const last = state.chat.turns.at(-1);
    const pause = last !== undefined && options.here !== true && now - last.at > PAUSE_MS;
    if (last !== undefined && (options.fresh === true || pause)) {
      const { chat } = state;
      const record = pause && options.fresh !== true && chat.id !== null ? { id: chat.id, title: chat.title } : null;
      stopAndClear();
      set({ breakOff: record });
    }

    generation += 1;
    const mine = generation;
    const stopped = state.chat.turns.map((t) =>
      t.state === "working" ? { ...t, text: discarded === t.local ? "" : t.text, state: "stopped" as const } : t,
    );
    discarded = null;

    const history: HistoryTurn[] = stopped
      .filter((t) => t.state === "done" && t.text !== "")
      .map((t) => ({ question: t.question, answer: t.text, sources: t.sources.map((s) => s.note_id) }));
    const resume = [...stopped].reverse().find((t) => t.session !== undefined)?.session?.id ?? null;

    let chat: Chat = { ...state.chat, turns: stopped };
    if (chat.id === null) chat = { id: chatId(new Date(now), deps.random), title: chatTitle(q), created: now, turns: stopped };
    const turn: Turn = { local: localId(), question: q, text: "", steps: [], sources: [], state: "working", at: now };
    chat = { ...chat, turns: [...chat.turns, turn] };
    set({ chat, view: "chat", breakOff: chat.turns.length === 1 ? state.breakOff : null });
    clearLit();

    let litThisAsk = false;
    const local = turn.local;
    const onEvent = (event: AskEvent) => {
      if (mine !== generation) return;
      if (event.kind === "discard") {
        discarded = local;
        return;
      }
      const drop = discarded === local;
      discarded = null;
      if (event.kind === "token") {
        updateTurn(local, (t) => ({ ...t, text: (drop ? "" : t.text) + event.text }));
        return;
      }
      if (drop) updateTurn(local, (t) => ({ ...t, text: "" }));
      switch (event.kind) {
        case "step":
          updateTurn(local, (t) => ({ ...t, steps: [...t.steps, event.label] }));
          break;
        case "lit":
          deps.signal({ kind: "answer", trace: event.trace, extend: litThisAsk });
          litThisAsk = true;
          lit = true;
          break;
        case "sources":
          updateTurn(local, (t) => ({ ...t, sources: event.notes.map((s) => ({ ...s })) }));
          break;
        case "session":
          updateTurn(local, (t) => ({ ...t, session: { agent: event.agent, id: event.id, resume: event.resume } }));
          break;
        case "done":
          updateTurn(local, (t) => ({ ...t, text: t.text.trim(), state: "done" }));
          void save();
          break;
        case "error":
          updateTurn(local, (t) => ({ ...t, state: "error", error: event.message }));
          void save();
          break;
      }
    };
    deps.ask(q, history, resume, onEvent).catch((error: unknown) => onEvent({ kind: "error", message: String(error) }));
  }

  function newChat(): void {
    if (state.chat.turns.length > 0) stopAndClear();
    set({ view: "chat", breakOff: null });
  }

  async function load(id: string): Promise<Chat | null> {
    try {
      return chatFromDocument(await deps.chatLoad(id), id);
    } catch (error) {
      deps.log("Couldn't open the chat:", error);
      return null;
    }
  }

  async function openChat(id: string): Promise<void> {
    if (id === state.chat.id) {
      set({ view: "chat" });
      return;
    }
    const loaded = await load(id);
    if (loaded === null) return;
    stopAndClear();
    set({ chat: loaded, view: "chat", breakOff: null });
  }

  async function renameChat(id: string, title: string): Promise<void> {
    const t = title.trim();
    if (t === "") return;
    if (id === state.chat.id) {
      setChat({ ...state.chat, title: t });
      await save();
      return;
    }
    try {
      await pendingSave(id);
      const doc = await deps.chatLoad(id);
      await deps.chatSave({ ...doc, id, title: t });
    } catch (error) {
      deps.log("Couldn't rename the chat:", error);
    }
    await refresh();
  }

  async function deleteChat(id: string): Promise<void> {
    if (id === state.chat.id) stopAndClear();
    if (state.breakOff?.id === id) set({ breakOff: null });
    await pendingSave(id);
    try {
      await deps.chatDelete(id);
    } catch (error) {
      deps.log("Couldn't delete the chat:", error);
    }
    await refresh();
  }

  async function continuePrevious(): Promise<void> {
    const record = state.breakOff;
    const first = state.chat.turns[0];
    if (record === null || first === undefined) return;
    generation += 1;
    deps.answerCancel().catch(() => undefined);
    const dropped = state.chat.id;
    setChat(emptyChat());
    set({ breakOff: null });
    clearLit();
    if (dropped !== null) {
      await pendingSave(dropped);
      await deps.chatDelete(dropped).catch(() => undefined);
    }
    const loaded = await load(record.id);
    if (loaded === null) {
      // The old chat is gone: ask again here rather than lose the question.
      ask(first.question, { here: true });
      return;
    }
    set({ chat: loaded, view: "chat" });
    ask(first.question, { here: true });
    void refresh();
  }

  async function saveAsMemory(local: number): Promise<void> {
    const turn = state.chat.turns.find((t) => t.local === local);
    if (turn === undefined || turn.state !== "done" || turn.text === "" || turn.saved === "saving" || turn.saved === "saved") return;
    updateTurn(local, (t) => ({ ...t, saved: "saving" }));
    try {
      await deps.saveAnswer(turn.question, turn.text, turn.sources.map((s) => s.title), turn.session ?? null);
      updateTurn(local, (t) => ({ ...t, saved: "saved" }));
      void save();
    } catch (error) {
      deps.log("Couldn't save the answer:", error);
      updateTurn(local, (t) => ({ ...t, saved: "failed" }));
    }
  }

  /** Moves every turn of the current chat back by `ms` and saves it (the developer panel). */
  function age(ms: number): Promise<void> {
    const { chat } = state;
    if (chat.turns.length === 0) return Promise.resolve();
    setChat({ ...chat, turns: chat.turns.map((t) => ({ ...t, at: t.at - ms })) });
    return save();
  }

  return {
    get: (): ChatState => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    /** Whether an answer is being written. */
    working: (): boolean => state.chat.turns.some((t) => t.state === "working"),
    ask,
    stop,
    newChat,
    openChat,
    renameChat,
    deleteChat,
    continuePrevious,
    saveAsMemory,
    age,
    refresh,
    clearLit,
    showView: (view: ChatState["view"]) => set({ view }),
    /** Resolves once every save started so far has settled. */
    settled: async (): Promise<void> => {
      await Promise.all([...saves.values()]);
    },
  };
}

/** The page's chat store, talking to the backend (or the demo). */
export const chatStore = createChatStore({
  ask: askStream,
  answerCancel: commands.answerCancel,
  chatsList: commands.chatsList,
  chatLoad: commands.chatLoad,
  chatSave: commands.chatSave,
  chatDelete: commands.chatDelete,
  saveAnswer: commands.saveAnswer,
  signal: sendGraphSignal,
  now: () => Date.now(),
  random: Math.random,
  log: (prefix, error) => console.warn(prefix, error),
});
