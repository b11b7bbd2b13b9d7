// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Highlighted, nextActive, PickerDialog, type PickModifiers } from "./PickerDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("picker keys", () => {
  it.each([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 4, 0],
    ["ArrowUp", 0, 4],
    ["PageDown", 0, 2],
    ["PageDown", 3, 4],
    ["PageUp", 3, 1],
    ["PageUp", 1, 0],
  ])("%s from %i of 5 rows, two to a page", (key, from, to) => {
    expect(nextActive(key, from, 5, 95)).toBe(to);
  });
  it("pages by one row at least and ignores other keys", () => {
    expect(nextActive("PageDown", 0, 5, 10)).toBe(1);
    expect(nextActive("Enter", 0, 5, 100)).toBeNull();
    expect(nextActive("ArrowDown", 0, 0, 100)).toBeNull();
  });
});

describe("picker dialog", () => {
  let host: HTMLDivElement;
  let root: Root;
  let picks: [string, PickModifiers][];
  let closed: number;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    picks = [];
    closed = 0;
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  function Harness({ items, hook }: { items: string[]; hook?: (key: string) => boolean }) {
    const [query, setQuery] = useState("");
    const shown = items.filter((i) => i.includes(query));
    return (
      <PickerDialog
        label="Test picker"
        placeholder="Find…"
        query={query}
        onQuery={setQuery}
        items={shown}
        itemKey={(i) => i}
        renderItem={(i) => <span>{i}</span>}
        onPick={(i, m) => picks.push([i, m])}
        onKey={hook === undefined ? undefined : (e) => hook(e.key)}
        onClose={() => (closed += 1)}
        emptyText="Nothing here."
      />
    );
  }
  const field = () => host.querySelector<HTMLInputElement>(".picker-field")!;
  const key = (k: string, init: KeyboardEventInit = {}) =>
    act(() => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
    });
  const type = (text: string) =>
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field(), text);
      field().dispatchEvent(new Event("input", { bubbles: true }));
    });
  const activeRow = () => host.querySelector("[data-active]")?.textContent;

  it("focuses the field, moves with wrap-around, resets on a new query and picks with modifiers", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    act(() => root.render(<Harness items={["alpha", "beta", "gamma"]} />));
    expect(document.activeElement).toBe(field());
    expect(activeRow()).toBe("alpha");
    key("ArrowUp");
    expect(activeRow()).toBe("gamma");
    key("ArrowDown");
    expect(activeRow()).toBe("alpha");
    key("ArrowDown");
    key("Enter", { ctrlKey: true, shiftKey: true });
    expect(picks).toEqual([["beta", { mod: true, shift: true }]]);
    type("a");
    expect(activeRow()).toBe("alpha");
    // Escape first clears the query, then closes.
    key("Escape");
    expect(field().value).toBe("");
    expect(closed).toBe(0);
    key("Escape");
    expect(closed).toBe(1);
    act(() => root.render(<></>));
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("shows the empty text, closes on the backdrop and lets the key hook run first", () => {
    const hook = vi.fn((k: string) => k === "Enter");
    act(() => root.render(<Harness items={["one"]} hook={hook} />));
    key("Enter");
    expect(hook).toHaveBeenCalledWith("Enter");
    expect(picks).toEqual([]);
    type("zzz");
    expect(host.querySelector(".picker-empty")?.textContent).toBe("Nothing here.");
    act(() => {
      host.querySelector(".picker")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(closed).toBe(0);
    act(() => {
      host.querySelector(".picker-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(closed).toBe(1);
  });

  it("picks a row on click", () => {
    act(() => root.render(<Harness items={["one", "two"]} />));
    act(() => {
      host.querySelectorAll<HTMLElement>(".picker-row")[1]!.click();
    });
    expect(picks).toEqual([["two", { mod: false, shift: false }]]);
  });

  it("draws only the rows in view, follows the scroll and scrolls the active row into view", () => {
    const items = Array.from({ length: 100 }, (_, i) => `note ${i}`);
    act(() => root.render(<Harness items={items} />));
    const list = host.querySelector<HTMLElement>(".picker-list")!;
    // A list 200 px high (five rows); jsdom lays nothing out, so the list's box is given.
    let scrollTop = 0;
    Object.defineProperty(list, "clientHeight", { value: 200, configurable: true });
    Object.defineProperty(list, "scrollTop", { get: () => scrollTop, set: (v: number) => (scrollTop = Math.max(0, v)), configurable: true });
    const drawn = () => [...host.querySelectorAll<HTMLElement>(".picker-row")].map((r) => Number(r.dataset.index));
    const gaps = () => [...host.querySelectorAll<HTMLElement>(".picker-gap")].map((g) => g.style.height);
    act(() => list.dispatchEvent(new Event("scroll")));
    expect(drawn()).toEqual(Array.from({ length: 11 }, (_, i) => i));
    expect(gaps()).toEqual([`${89 * 40}px`]);
    expect(host.querySelector(".picker-row")!.getAttribute("aria-setsize")).toBe("100");

    scrollTop = 2004;
    act(() => list.dispatchEvent(new Event("scroll")));
    expect(drawn()).toEqual(Array.from({ length: 17 }, (_, i) => 44 + i));
    expect(gaps()).toEqual([`${44 * 40}px`, `${39 * 40}px`]);

    // ArrowUp wraps to the last row, which is scrolled into view and drawn as the active one.
    key("ArrowUp");
    expect(scrollTop).toBe(4 + 100 * 40 + 4 - 200);
    expect(activeRow()).toBe("note 99");
    expect(drawn().at(-1)).toBe(99);
    // A new query starts at the top again.
    type("note 1");
    expect(activeRow()).toBe("note 1");
    expect(scrollTop).toBe(0);
    expect(drawn()[0]).toBe(0);
  });

  it("marks matched characters in runs", () => {
    act(() => root.render(<Highlighted text="Plan ahead" indices={[0, 1, 5]} />));
    expect(host.innerHTML).toBe("<mark>Pl</mark>an <mark>a</mark>head");
  });
});
