// Toasts: at most three, newest last; one without the error flag closes after 6 s.
import { createStore } from "../lib/storage";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  error: boolean;
  action?: ToastAction;
}

export const TOAST_LIMIT = 3;
export const TOAST_LIFETIME_MS = 6000;

export const toastStore = createStore<Toast[]>([]);
let nextId = 1;

export function toast(message: string, options: { error?: boolean; action?: ToastAction } = {}): number {
  const id = nextId;
  nextId += 1;
  const item: Toast = { id, message, error: options.error === true };
  if (options.action !== undefined) item.action = options.action;
  toastStore.set([...toastStore.get(), item].slice(-TOAST_LIMIT));
  if (!item.error) setTimeout(() => dismissToast(id), TOAST_LIFETIME_MS);
  return id;
}

export function dismissToast(id: number): void {
  const list = toastStore.get();
  if (list.some((t) => t.id === id)) toastStore.set(list.filter((t) => t.id !== id));
}

const PREFIXES = ["access denied: ", "invalid input: "];

/** An error's text without a leading "access denied: " or "invalid input: ". */
export function errorMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  const prefix = PREFIXES.find((p) => text.startsWith(p));
  return prefix === undefined ? text : text.slice(prefix.length);
}

export function errorToastText(prefix: string, error: unknown): string {
  return `${prefix} ${errorMessage(error)}`;
}

/** Logs the failure and shows an error toast that stays until dismissed. */
export function errorToast(prefix: string, error: unknown): void {
  console.warn(prefix, error);
  toast(errorToastText(prefix, error), { error: true });
}
