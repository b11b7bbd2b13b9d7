// One note editor's life with its file: loading, autosave, renames after the title, deletion,
// outside changes, links and jumps. The editor view renders what this holds; everything that
// talks to the backend happens here.
//
// Saves and renames: a rename never runs while the text is dirty, and while a rename or a
// delete runs, saves wait (the text stays dirty) so they never write to a path that is about to
// change. After a rename they go to the new path; after a delete that succeeded they are
// dropped; after one that failed they run.
import { EditorSelection, Transaction, type Extension } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { commands } from "../client/commands";
import { errorText } from "../client/errors";
import type { Moved, NoteView, TagCount } from "../client/types";
import { registerSaveFlusher } from "../client/saves";
import { dictateInto } from "../ask";
import { attachHandlers } from "./attach";
import { bodyStartIn, frontMatterField, frontMatterOf } from "./frontMatterField";
import {
  followMarkdown,
  followWiki,
  linkAt,
  linkNotes,
  resolveWikiTarget,
  type LinkNote,
  type LinkTarget,
} from "./links";
import { isMac } from "../ui/commandRegistry";
import { takeHeldKeys } from "../ui/typeAhead";
import { initialSelection, jumpTarget, titleHeading } from "./noteText";
import {
  activeEditor,
  onJumpPosted,
  postJump,
  registerEditor,
  registerEditorServices,
  registerLinkHooks,
  takeJump,
  takeOpenedFrom,
  type EditorHandle,
  type Jump,
} from "../ui/editorRegistries";
import { editorSetup, flash, livePreviewGroup, type Setup } from "./setup";
import { formatWaitingNow, tablesWaiting } from "./preview/livePreview";
import type { FrontMatter } from "./frontMatter";

export const AUTOSAVE_MS = 600;
const RECENT_LIMIT = 8;

export type SaveState = "saved" | "saving" | "dirty" | "error";

export const CHANGED_ON_DISK =
  "This note changed on disk while you were editing. Your version will be saved over it.";

export interface SessionCallbacks {
  openNote(path: string): void;
  openAttachment(path: string): void;
  renamed(oldPath: string, reply: Moved): void;
  deleted(): void;
  /** Every note the page knows, for wiki links that the note's own links don't cover. */
  allNotes(): readonly LinkNote[];
}

export interface SessionSnapshot {
  path: string;
  note: NoteView | null;
  loadError: string | null;
  saveState: SaveState;
  errorLine: string | null;
  frontMatter: FrontMatter | null;
  allTags: TagCount[];
  dictating: boolean;
  sourceMode: boolean;
  findOpen: { replace: boolean; nonce: number } | null;
  /** Counts the text's changes: what reads the whole text follows this, not every update. */
  docVersion: number;
}

/**
 * Whether the opened note should leave the focus where it is: a dialog holds it, or the user is
 * typing in a field other than the one the note was opened from (a rename field would close on
 * losing it). From where the note was opened (a row, a button, the search field), or from
 * nowhere, the note takes the focus.
 */
function focusStaysElsewhere(view: EditorView, openedFrom: Element | null): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || view.dom.contains(active)) return false;
  if (document.querySelector("[role=dialog]")?.contains(active)) return true;
  if (active === openedFrom) return false;
  return (
    active.isContentEditable ||
    active instanceof HTMLInputElement ||
    active instanceof HTMLTextAreaElement ||
    active instanceof HTMLSelectElement
  );
}

export class NoteSession {
  private snapshot: SessionSnapshot;
  private readonly listeners = new Set<() => void>();
  view: EditorView | null = null;
  private setup: Setup | null = null;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lastTitle = "";
  private renaming = false;
  private deleted = false;
  private waitingSave = false;
  private recent: string[] = [];
  private stopDictation: (() => void) | null = null;
  private closed = false;
  private readonly cleanups: Array<() => void> = [];
  private findNonce = 0;
  /** Opens the header's file chooser; set by the header while it is shown. */
  attachOpener: (() => void) | null = null;
  readonly handle: EditorHandle;

  constructor(
    path: string,
    private readonly callbacks: SessionCallbacks,
  ) {
    this.snapshot = {
      path,
      note: null,
      loadError: null,
      saveState: "saved",
      errorLine: null,
      frontMatter: null,
      allTags: [],
      dictating: false,
      sourceMode: false,
      findOpen: null,
      docVersion: 0,
    };
    const session = this;
    this.handle = {
      get view() {
        return session.view as EditorView;
      },
      path: () => this.snapshot.path,
      writable: () => this.snapshot.note?.writable === true,
      sourceMode: () => this.snapshot.sourceMode,
      toggleSourceMode: () => this.toggleSourceMode(),
      openFind: (replace) => this.openFind(replace),
      dictate: () => void this.dictate(),
    };
  }

  // ---- store ----------------------------------------------------------------------------

  get = (): SessionSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private patch(update: Partial<SessionSnapshot>) {
    this.snapshot = { ...this.snapshot, ...update };
    for (const listener of [...this.listeners]) listener();
  }

  get path(): string {
    return this.snapshot.path;
  }

  get writable(): boolean {
    return this.snapshot.note?.writable === true;
  }

  private remember(text: string) {
    this.recent = [text, ...this.recent.filter((t) => t !== text)].slice(0, RECENT_LIMIT);
  }

  clearError = () => this.patch({ errorLine: null });

  showError = (text: string) => this.patch({ errorLine: text });

  // ---- loading ----------------------------------------------------------------------------

  /** Reads the note and creates the editor inside `parent`. */
  async load(parent: HTMLElement): Promise<void> {
    const openedFrom = takeOpenedFrom(this.path);
    let note: NoteView;
    try {
      note = await commands.readNote(this.path);
    } catch (error) {
      takeHeldKeys(this.path);
      if (!this.closed) this.patch({ loadError: errorText(error), errorLine: errorText(error) });
      return;
    }
    if (this.closed) return;
    this.remember(note.content);
    const setup = editorSetup({
      writable: note.writable,
      keys: [{ key: "Mod-s", run: () => (void this.saveThenRename(false), true), preventDefault: true }],
      onUpdate: [
        this.updateListener(),
        this.linkClicks(),
        attachHandlers(() => this.path, (text) => this.showError(text)),
      ],
    });
    this.setup = setup;
    const view = new EditorView({ doc: note.content, extensions: setup.extensions, parent });
    this.view = view;
    const body = bodyStartIn(view.state);
    this.lastTitle = titleHeading(note.content, body)?.text ?? "";
    const start = initialSelection(note.content, body);
    view.dispatch({ selection: EditorSelection.single(start.anchor, start.head), scrollIntoView: true });
    this.patch({ note, loadError: null, frontMatter: frontMatterOf(view.state), saveState: "saved" });

    const pending = takeJump(this.path);
    if (pending !== undefined) this.jump(pending);
    this.cleanups.push(
      onJumpPosted((path) => {
        if (path !== this.path) return;
        const jump = takeJump(path);
        if (jump !== undefined) this.jump(jump);
      }),
      registerEditor(
        view,
        () => this.path,
        () => void this.dictate(),
      ),
      registerSaveFlusher(() => this.save()),
      registerEditorServices(view, {
        openAttach: () => this.attachOpener?.(),
        showError: (text) => this.showError(text),
      }),
      registerLinkHooks(view, {
        follow: (link) => this.follow(link),
        noteOf: (link) => {
          const target = this.resolve(link);
          return target.kind === "note" ? { path: target.path, heading: target.heading } : null;
        },
        embeds: {
          resolve: (target) =>
            target.trim() === ""
              ? this.path
              : (resolveWikiTarget(target, [linkNotes(this.snapshot.note?.outgoing ?? []), this.callbacks.allNotes()])
                  ?.path ?? null),
          read: (path) => commands.readNote(path).then((n) => n.content),
          open: (path, heading) => this.openAt(path, heading),
        },
      }),
    );
    this.fetchTags();
    if (note.writable && !focusStaysElsewhere(view, openedFrom)) {
      view.focus();
      // Keys typed while this new note was being made: they were meant for it.
      const typed = takeHeldKeys(this.path);
      if (typed !== "") view.dispatch(view.state.replaceSelection(typed), { userEvent: "input.type", scrollIntoView: true });
    } else takeHeldKeys(this.path);
  }

  private fetchTags() {
    commands.tags().then(
      (tags) => !this.closed && this.patch({ allTags: tags }),
      () => undefined,
    );
  }

  private updateListener(): Extension {
    return EditorView.updateListener.of((update: ViewUpdate) => this.onUpdate(update));
  }

  /** A click with the platform modifier on a link in the text follows it. */
  private linkClicks(): Extension {
    return EditorView.domEventHandlers({
      mousedown: (event, view) => {
        if (!(isMac ? event.metaKey : event.ctrlKey) || event.button !== 0) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
        if (pos === null) return false;
        const line = view.state.doc.lineAt(pos);
        const link = linkAt(line.text, pos - line.from);
        if (link === null) return false;
        event.preventDefault();
        this.follow(link);
        return true;
      },
    });
  }

  private onUpdate(update: ViewUpdate) {
    if (update.focusChanged) {
      if (update.view.hasFocus) activeEditor.set(this.handle);
      else void this.saveThenRename(true);
    }
    if (update.docChanged) {
      const fm = update.state.field(frontMatterField).fm;
      const programmatic = update.transactions.every((tr) => tr.annotation(Transaction.remote) === true);
      if (!programmatic) {
        this.dirty = true;
        clearTimeout(this.timer);
        this.timer = setTimeout(() => void this.saveThenRename(false), AUTOSAVE_MS);
        this.patch({ saveState: "dirty", frontMatter: fm });
      } else if (fm !== this.snapshot.frontMatter) {
        this.patch({ frontMatter: fm });
      }
    } else if (update.selectionSet) {
      void this.titleRename(false);
    }
    // Views that follow the cursor hear of a real move only: an update that sets the same
    // selection again (some engines report the caret over and over) changes nothing shown.
    if (update.docChanged) this.patch({ docVersion: this.snapshot.docVersion + 1 });
    else if (update.selectionSet && !update.state.selection.eq(update.startState.selection)) this.patch({});
  }

  // ---- saving and renaming ----------------------------------------------------------------

  /** Writes the text when it changed; `leaving` (the tab closes) aligns every edited table. */
  async save(leaving = false): Promise<void> {
    clearTimeout(this.timer);
    const view = this.view;
    if (view === null || this.deleted) return;
    // Edited tables are aligned before they are written; the one being typed in stays as it is
    // while the editor has the focus. The autosave may have written that one as typed already:
    // with nothing else unsaved it still waits, and is aligned (and written) once it is left.
    // A save may start inside an editor update (the blur), where no change can be made: the
    // tables are formatted just after it.
    if (this.writable && tablesWaiting(view.state)) {
      await Promise.resolve();
      if (this.view !== view || this.deleted) return;
      formatWaitingNow(view, view.hasFocus && !leaving);
      clearTimeout(this.timer);
    }
    if (!this.dirty) return;
    if (this.renaming) {
      this.waitingSave = true;
      return;
    }
    this.dirty = false;
    this.patch({ saveState: "saving" });
    const text = view.state.doc.toString();
    this.remember(text);
    try {
      await commands.saveNote(this.path, text);
      if (!this.closed) this.patch({ saveState: this.dirty ? "dirty" : "saved" });
    } catch (error) {
      this.dirty = true;
      if (!this.closed) this.patch({ saveState: "error", errorLine: errorText(error) });
    }
  }

  async saveThenRename(forced: boolean): Promise<void> {
    await this.save();
    await this.titleRename(forced);
  }

  private currentTitle(): ReturnType<typeof titleHeading> {
    const view = this.view;
    if (view === null) return null;
    // The heading is looked for over 50 lines from the body start: only that much is read.
    const { doc } = view.state;
    const body = bodyStartIn(view.state);
    const last = Math.min(doc.lines, doc.lineAt(body).number + 49);
    return titleHeading(doc.sliceString(0, doc.line(last).to), body);
  }

  async titleRename(forced: boolean): Promise<void> {
    const view = this.view;
    if (view === null || !this.writable || this.renaming || this.dirty || this.deleted) return;
    const title = this.currentTitle();
    const text = title?.text ?? "";
    if (text === this.lastTitle) return;
    const head = view.state.selection.main.head;
    if (!forced && title !== null && head >= title.lineFrom && head <= title.lineTo) return;
    this.lastTitle = text;
    this.renaming = true;
    const oldPath = this.path;
    try {
      const reply = await commands.renameToTitle(oldPath);
      if (reply.path !== oldPath) {
        this.patch({ path: reply.path });
        this.callbacks.renamed(oldPath, reply);
      }
    } catch (error) {
      if (!this.closed) this.patch({ errorLine: `Couldn't rename the file: ${errorText(error)}` });
    } finally {
      this.renaming = false;
      this.afterBusy();
    }
  }

  /** Runs a save that waited for a rename or a failed delete. */
  private afterBusy() {
    if (this.waitingSave) {
      this.waitingSave = false;
      void this.save();
    }
  }

  async remove(): Promise<void> {
    clearTimeout(this.timer);
    this.dirty = false;
    this.renaming = true;
    try {
      await commands.deleteNote(this.path);
      this.deleted = true;
      this.renaming = false;
      this.waitingSave = false;
      this.callbacks.deleted();
    } catch (error) {
      this.renaming = false;
      if (!this.closed) this.patch({ errorLine: `Couldn't delete the note: ${errorText(error)}` });
      this.afterBusy();
    }
  }

  /** The tab closes: dictation stops, edits are saved and the file follows a changed title. */
  async close(): Promise<void> {
    this.stopDictation?.();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    activeEditor.release(this.handle);
    const view = this.view;
    const differs = view !== null && (this.currentTitle()?.text ?? "") !== this.lastTitle;
    await this.save(true);
    this.closed = true;
    if (differs) await this.titleRename(true);
    view?.destroy();
  }

  // ---- outside changes --------------------------------------------------------------------

  /** The workspace reports that the note changed on disk, or that its tab's path changed. */
  async external(path: string): Promise<void> {
    const pathChanged = path !== this.path;
    if (pathChanged) this.patch({ path });
    let note: NoteView;
    try {
      note = await commands.readNote(path);
    } catch {
      return;
    }
    const view = this.view;
    if (this.closed || view === null) return;
    this.patch({ note });
    this.fetchTags();
    const current = view.state.doc.toString();
    if (note.content === current || (!pathChanged && this.recent.includes(note.content))) return;
    this.remember(note.content);
    if (this.dirty || this.snapshot.saveState === "saving") {
      this.patch({ errorLine: CHANGED_ON_DISK });
      return;
    }
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: note.content },
      annotations: Transaction.remote.of(true),
    });
    if (pathChanged) this.lastTitle = this.currentTitle()?.text ?? "";
    this.dirty = false;
    this.patch({ saveState: "saved" });
  }

  // ---- links and jumps --------------------------------------------------------------------

  /** Follows a link as written: "[[inner]]" for wiki links, else a Markdown target. */
  resolve(link: { wiki: string } | { href: string }): LinkTarget {
    const outgoing = linkNotes(this.snapshot.note?.outgoing ?? []);
    return "wiki" in link
      ? followWiki(link.wiki, outgoing, this.callbacks.allNotes())
      : followMarkdown(link.href, this.path);
  }

  follow(link: { wiki: string } | { href: string }): void {
    const target = this.resolve(link);
    switch (target.kind) {
      case "url":
        window.open(target.url, "_blank", "noopener,noreferrer");
        return;
      case "attachment":
        this.callbacks.openAttachment(target.path);
        return;
      case "jump":
        this.jump({ heading: target.heading, terms: [] });
        return;
      case "note":
        this.openAt(target.path, target.heading);
        return;
      case "none":
        return;
    }
  }

  /** Opens a note at a heading: this note jumps in place; another opens there. */
  private openAt(path: string, heading: string | null): void {
    if (path === this.path) {
      if (heading !== null) this.jump({ heading, terms: [] });
      return;
    }
    if (heading !== null) postJump(path, { heading, terms: [] });
    this.callbacks.openNote(path);
  }

  jump(jump: Jump): void {
    const view = this.view;
    if (view === null) return;
    const target = jumpTarget(view.state.doc.toString(), jump.heading, jump.terms);
    if (target === null) return;
    if (target.kind === "term") {
      view.dispatch({
        selection: EditorSelection.single(target.from, target.to),
        effects: EditorView.scrollIntoView(target.from, { y: "center" }),
      });
    } else {
      view.dispatch({
        selection: EditorSelection.cursor(target.at),
        effects: EditorView.scrollIntoView(target.at, { y: "start", yMargin: 48 }),
      });
      flash(view, target.at);
    }
  }

  // ---- modes ------------------------------------------------------------------------------

  toggleSourceMode(): void {
    const view = this.view;
    const setup = this.setup;
    if (view === null || setup === null) return;
    const sourceMode = !this.snapshot.sourceMode;
    view.dispatch({ effects: setup.livePreview.reconfigure(sourceMode ? [] : livePreviewGroup()) });
    this.patch({ sourceMode });
  }

  openFind(replace: boolean): void {
    this.findNonce += 1;
    this.patch({ findOpen: { replace: replace && this.writable, nonce: this.findNonce } });
  }

  closeFind(): void {
    this.patch({ findOpen: null });
    this.view?.focus();
  }

  async dictate(): Promise<void> {
    const view = this.view;
    if (view === null || !this.writable) return;
    if (this.stopDictation !== null || this.snapshot.dictating) {
      this.stopDictation?.();
      return;
    }
    view.focus();
    this.patch({ dictating: true });
    const stop = await dictateInto(view, (error) => {
      this.stopDictation = null;
      if (!this.closed) this.patch({ dictating: false, ...(error !== null ? { errorLine: error } : {}) });
    });
    if (stop !== null && this.snapshot.dictating) this.stopDictation = stop;
  }

  stopDictating(): void {
    this.stopDictation?.();
  }
}
