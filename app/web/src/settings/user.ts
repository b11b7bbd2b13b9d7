// The user state of the page: the user's name (null until loaded, "" when not set) and the
// cortex path, from `settings` at load and replaced by every reply of `save_user_name`.
import { createStore } from "../lib/storage";

export interface UserState {
  name: string | null;
  cortex: string;
}

export const userStore = createStore<UserState>({ name: null, cortex: "" });
