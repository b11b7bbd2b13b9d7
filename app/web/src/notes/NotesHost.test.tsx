// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeEntry } from "../client/types";

const fake = vi.hoisted(() => ({ files: {} as Record<string, string>, created: [] as [string, string, string | null][] }));
vi.mock("../client/commands", () => ({
  commands: {
    prefsLoad: () => Promise.resolve(null),
    readNote: (path: string) =>
      path in fake.files ? Promise.resolve({ content: fake.files[path] }) : Promise.reject(new Error("gone")),
    createNote: (dir: string, title: string, body: string | null) => {
      fake.created.push([dir, title, body]);
      return Promise.resolve("Untitled.md");
    },
  },
}));

import { ShellContext, type ShellApi } from "../ui/shellContext";
import { templatePicker } from "./actions";
import { NotesHost } from "./NotesHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const file = (path: string): TreeEntry => ({ path, name: path.split("/").pop()!, is_dir: false, folder: "user", children: [] });
const dir = (path: string, children: TreeEntry[]): TreeEntry => ({ path, name: path, is_dir: true, folder: "user", children });

describe("the template picker", () => {
  let host: HTMLDivElement;
  let root: Root;
  const opened: string[] = [];
  function render(tree: TreeEntry[]) {
    const api = {
      ops: { open: (p: string) => opened.push(p), created: (p: string) => (opened.push(p), Promise.resolve()) },
      tree,
      dueFacts: [],
      revision: 0,
    } as unknown as ShellApi;
    act(() =>
      root.render(
        <ShellContext.Provider value={api}>
          <NotesHost />
        </ShellContext.Provider>,
      ),
    );
  }
  const rows = () => [...host.querySelectorAll(".picker-row")].map((r) => r.textContent);
  const empty = () => host.querySelector(".picker-empty")?.textContent;
  const type = (text: string) =>
    act(() => {
      const field = host.querySelector<HTMLInputElement>(".picker-field")!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });

  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    fake.created = [];
    fake.files = { "Templates/Meeting.md": "---\ntags: [meeting]\n---\n## {{title}} on {{date:dddd}}\n" };
    opened.length = 0;
  });
  afterEach(() => {
    act(() => templatePicker.set(null));
    act(() => root.unmount());
    host.remove();
  });

  it("says how to make templates when there are none", () => {
    render([file("Ideas.md")]);
    act(() => templatePicker.set("new"));
    expect(host.querySelector(".picker-field")?.getAttribute("placeholder")).toBe("New note from template…");
    expect(empty()).toBe(
      "No templates yet. Notes in the Templates/ folder are templates; Settings › Notes sets which folder.",
    );
  });

  it("lists the templates, filters them and makes a titled note from the picked one", async () => {
    render([dir("Templates", [file("Templates/Daily.md"), file("Templates/Meeting.md")]), file("Ideas.md")]);
    act(() => templatePicker.set("new"));
    expect(rows()).toEqual(["DailyTemplates", "MeetingTemplates"]);
    type("zz");
    expect(empty()).toBe("No template matches.");
    type("meet");
    expect(host.querySelector(".picker-row mark")?.textContent).toBe("Meet");
    await act(async () => {
      host.querySelector<HTMLElement>(".picker-row")!.click();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(host.querySelector(".picker")).toBeNull();
    const weekday = new Date().toLocaleDateString(undefined, { weekday: "long" });
    expect(fake.created).toEqual([["", "Untitled", `---\ntags: [meeting]\n---\n# Untitled\n\n## Untitled on ${weekday}\n`]]);
    expect(opened).toEqual(["Untitled.md"]);
  });
});
