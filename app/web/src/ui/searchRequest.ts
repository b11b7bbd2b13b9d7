// Search from another view: shows the Search view with the text in its field.
import { showSideView } from "./sidebar";
import { createStore } from "../lib/storage";

export const searchRequest = createStore<{ text: string; serial: number } | null>(null);

let serial = 0;

export function searchFor(text: string): void {
  serial += 1;
  searchRequest.set({ text, serial });
  showSideView("search", true);
}
