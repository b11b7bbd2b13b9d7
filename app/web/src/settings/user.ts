// The user state of the page: the user's name (null until loaded, "" when not set) and the
// cortex path, from `settings` at load and replaced by every reply of `save_user_name`.
import { createStore } from "../shell/storage";
import type { UserState } from "../shell/UserMenu";

export type { UserState };

export const userStore = createStore<UserState>({ name: null, cortex: "" });
