// Page-wide registries of the note editors: which editor is active, each editor's dictation
// starter and current path, the jumps waiting for a note to open, and the extension slots that
// live preview, completion, the outline and attachments fill.
import type { Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { ComponentType } from "react";

/** What other views reach of one open editor. */
export interface EditorHandle {
  view: EditorView;
  /** The path the editor saves to; follows renames. */
  path(): string;
  writable(): boolean;
  sourceMode(): boolean;
  toggleSourceMode(): void;
  openFind(replace: boolean): void;
  /** Starts dictation, or stops the running one. */
  dictate(): void;
}

// ---- active editor ------------------------------------------------------------------------

let active: EditorHandle | null = null;
const activeListeners = new Set<() => void>();

export const activeEditor = {
  get: (): EditorHandle | null => active,
  set(handle: EditorHandle | null): void {
    if (handle === active) return;
    active = handle;
    for (const listener of [...activeListeners]) listener();
  },
  /** Clears it only when it is still this editor. */
  release(handle: EditorHandle): void {
    if (active === handle) activeEditor.set(null);
  },
  subscribe(listener: () => void): () => void {
    activeListeners.add(listener);
    return () => {
      activeListeners.delete(listener);
    };
  },
};

// ---- per-editor starters and path getters --------------------------------------------------

const dictationStarters = new Map<EditorView, () => void>();
const pathGetters = new Map<EditorView, () => string>();

export function registerEditor(view: EditorView, path: () => string, dictate: () => void): () => void {
  pathGetters.set(view, path);
  dictationStarters.set(view, dictate);
  return () => {
    pathGetters.delete(view);
    dictationStarters.delete(view);
  };
}

export const dictationStarterOf = (view: EditorView) => dictationStarters.get(view);
export const pathOf = (view: EditorView): string | undefined => pathGetters.get(view)?.();

/** The open editors' current paths. */
export const openEditorPaths = (): string[] => [...pathGetters.values()].map((get) => get());

// ---- per-editor services ------------------------------------------------------------------

/** What features inside an editor (completion, the block menu) ask of the editor around them. */
export interface EditorServices {
  /** Opens the file chooser of the editor's "Attach". */
  openAttach(): void;
  /** Shows a text in the editor's error line. */
  showError(text: string): void;
}

const services = new Map<EditorView, EditorServices>();

export function registerEditorServices(view: EditorView, service: EditorServices): () => void {
  services.set(view, service);
  return () => {
    services.delete(view);
  };
}

export const servicesOf = (view: EditorView): EditorServices | undefined => services.get(view);

// ---- pending jumps ------------------------------------------------------------------------

export interface Jump {
  heading: string | null;
  terms: string[];
}

const jumps = new Map<string, Jump>();
const jumpListeners = new Set<(path: string) => void>();

/** Posts a jump for a note; an editor open on that path applies it at once. */
export function postJump(path: string, jump: Jump): void {
  jumps.set(path, jump);
  for (const listener of [...jumpListeners]) listener(path);
}

/** The last note asked to open, and where the focus was then. */
let opening: { path: string; from: Element | null } | null = null;

/** Notes where the focus is as a note is asked to open: the note takes the focus from there. */
export function noteOpening(path: string): void {
  opening = { path, from: document.activeElement };
}

/** Where the focus was when this note was asked to open; null when nobody asked (a restored tab). */
export function takeOpenedFrom(path: string): Element | null {
  if (opening?.path !== path) return null;
  const from = opening.from;
  opening = null;
  return from;
}

/** Takes the jump waiting for a path, if any. */
export function takeJump(path: string): Jump | undefined {
  const jump = jumps.get(path);
  jumps.delete(path);
  return jump;
}

export function onJumpPosted(listener: (path: string) => void): () => void {
  jumpListeners.add(listener);
  return () => {
    jumpListeners.delete(listener);
  };
}

// ---- extension slots ----------------------------------------------------------------------

/**
 * Places in the editor's set-up that features of their own fill, in set-up order. The
 * live-preview slot is switched off in source mode.
 */
export type ExtensionSlot = "hashtags" | "livePreview" | "outline" | "attach" | "completion";

const slots = new Map<ExtensionSlot, Extension[]>();

export function registerEditorExtension(slot: ExtensionSlot, extension: Extension): void {
  slots.set(slot, [...(slots.get(slot) ?? []), extension]);
}

export const slotExtensions = (slot: ExtensionSlot): Extension[] => slots.get(slot) ?? [];

/** A part of the editor's header that a feature draws for the open note, after the path. */
export type HeaderPart = ComponentType<{ path: string }>;

const headerParts: HeaderPart[] = [];

export function registerEditorHeader(part: HeaderPart): void {
  headerParts.push(part);
}

export const editorHeaderParts = (): readonly HeaderPart[] => headerParts;

// ---- link hooks ---------------------------------------------------------------------------

/** How live preview follows a link drawn in an editor and finds the note behind it. */
export interface LinkHooks {
  follow(link: { wiki: string } | { href: string }): void;
  /** The note a link leads to, for hover previews; null when it leads to none. */
  noteOf(link: { wiki: string } | { href: string }): { path: string; heading: string | null } | null;
  /** Embedded notes: finding (an empty target is the note itself), reading and opening notes. */
  embeds?: {
    resolve(target: string): string | null;
    read(path: string): Promise<string>;
    open(path: string, heading: string | null): void;
  };
}

const linkHooks = new Map<EditorView, LinkHooks>();

export function registerLinkHooks(view: EditorView, hooks: LinkHooks): () => void {
  linkHooks.set(view, hooks);
  return () => {
    linkHooks.delete(view);
  };
}

export const linkHooksOf = (view: EditorView): LinkHooks | undefined => linkHooks.get(view);
