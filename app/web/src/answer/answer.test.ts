// @vitest-environment jsdom
import { describe, expect, test, vi } from "vitest";
import { renderAnswer, type AnswerOptions, type AnswerSource } from "./render";
import { mountAnswer, revealStep } from "./reveal";

const html = (text: string, options: AnswerOptions = {}) => {
  const el = document.createElement("div");
  renderAnswer(el, text, options);
  return el.innerHTML;
};

describe("answer blocks", () => {
  test.each([
    [
      "fenced code keeps its label and text, up to the same fence",
      "~~~~ts\nconst a = 1;\n~~~\n~~~~\nafter",
      '<div class="qv-answer-code"><div class="qv-answer-code-label">ts</div><pre><code>const a = 1;\n~~~</code></pre></div><p>after</p>',
    ],
    [
      "Windows line ends, a rule and headings two levels smaller (at most 6)",
      "# Top\r\n***\r\n##### Deep",
      "<h3>Top</h3><hr><h6>Deep</h6>",
    ],
    [
      "nested lists keep their first number; a blank line continues an item when indented further",
      "3. three\n   - a\n     * b\n4) four\n\n   more of four\n5. five",
      '<ol start="3"><li>three<ul><li>a<ul><li>b</li></ul></li></ul></li><li>four<p>more of four</p></li><li>five</li></ol>',
    ],
    ["items of one kind stay one list", "1. a\n2. b\n\n3. c", "<ol><li>a</li><li>b</li><li>c</li></ol>"],
    [
      "table alignment, escaped pipes kept, missing cells empty, extra cells dropped",
      "| a | b | c \\| d | e |\n|:--|--:|:-:|---|\n| x \\| y | 2 |\n| 1 | 2 | 3 | 4 | 5 |",
      '<div class="qv-answer-table"><table><thead><tr><th style="text-align: left;">a</th><th style="text-align: right;">b</th><th style="text-align: center;">c | d</th><th>e</th></tr></thead><tbody><tr><td style="text-align: left;">x | y</td><td style="text-align: right;">2</td><td style="text-align: center;"></td><td></td></tr><tr><td style="text-align: left;">1</td><td style="text-align: right;">2</td><td style="text-align: center;">3</td><td>4</td></tr></tbody></table></div>',
    ],
    [
      "nested quotes, rendered recursively",
      "> outer\n> > inner\n> > - item",
      "<blockquote><p>outer</p><blockquote><p>inner</p><ul><li>item</li></ul></blockquote></blockquote>",
    ],
    ["paragraph line breaks kept", "one\ntwo\n\nthree", "<p>one<br>two</p><p>three</p>"],
  ])("%s", (_name, text, expected) => {
    expect(html(text)).toBe(expected);
  });
});

describe("answer inline", () => {
  test.each([
    ["escapes and code spans", "\\*not\\* `a*b*` \\[x\\]", "<p>*not* <code>a*b*</code> [x]</p>"],
    [
      "strong, strike, emphasis; _ inside a word is text",
      "**b** __c__ ~~s~~ *e* _f_ snake_case_name",
      "<p><strong>b</strong> <strong>c</strong> <s>s</s> <em>e</em> <em>f</em> snake_case_name</p>",
    ],
    [
      "a Markdown link is text with its target as tooltip",
      "see [the *docs*](https://example.com/a)",
      '<p>see <span class="qv-answer-link" title="https://example.com/a">the <em>docs</em></span></p>',
    ],
    [
      "note text never becomes markup",
      '<img src=x onerror="alert(1)"> & <b>',
      '<p>&lt;img src=x onerror="alert(1)"&gt; &amp; &lt;b&gt;</p>',
    ],
  ])("%s", (_name, text, expected) => {
    expect(html(text)).toBe(expected);
  });

  test.each([
    ["an unclosed strong renders closed", "so **bold", "<p>so <strong>bold</strong></p>"],
    ["an unclosed code span and emphasis", "x `co", "<p>x <code>co</code></p>"],
    ["a trailing [[ is held back", "see [[Pla", "<p>see</p>"],
    ["marks still being typed show nothing", "see **", "<p>see </p>"],
    ["only in the last block", "**a\n\nb *c", "<p>**a</p><p>b <em>c</em></p>"],
  ])("streaming: %s", (_name, text, expected) => {
    expect(html(text, { streaming: true })).toBe(expected);
  });

  test("without streaming, unclosed marks stay text", () => {
    expect(html("so **bold [[Pla")).toBe("<p>so **bold [[Pla</p>");
  });
});

describe("citations", () => {
  const sources: AnswerSource[] = [
    { n: 1, path: "Projects/Plan.md", title: "The Plan", note_id: "p" },
    { n: 2, path: "Notes/Budget 2026.md", title: "Money", note_id: "b" },
  ];

  test("match by title or last path segment; pending order before the sources; nothing once final", () => {
    const text = "A [[the plan]] B [[Work/budget 2026.md|x]] C [[Gone]] D [[Other#H]] E [[gone]]";
    const cites = (final: boolean, s: AnswerSource[]) => {
      const el = document.createElement("div");
      renderAnswer(el, text, { citations: { sources: s, final } });
      return [...el.querySelectorAll(".qv-cite")].map((c) => `${c.tagName}:${c.textContent}`);
    };
    expect(cites(false, [])).toEqual(["SPAN:1", "SPAN:2", "SPAN:3", "SPAN:4", "SPAN:3"]);
    expect(cites(false, sources)).toEqual(["BUTTON:1", "BUTTON:2", "SPAN:3", "SPAN:4", "SPAN:3"]);
    expect(cites(true, sources)).toEqual(["BUTTON:1", "BUTTON:2"]);
  });

  test("a citation button opens and highlights its source", () => {
    const open = vi.fn();
    const highlight = vi.fn();
    const el = document.createElement("div");
    renderAnswer(el, "x [[Plan]]", { citations: { sources, final: true, open, highlight } });
    const button = el.querySelector("button") as HTMLButtonElement;
    expect(button.title).toBe("The Plan");
    button.dispatchEvent(new Event("pointerenter"));
    button.click();
    button.dispatchEvent(new Event("pointerleave"));
    expect(open).toHaveBeenCalledWith(sources[0]);
    expect(highlight.mock.calls).toEqual([[sources[0]], [null]]);
  });

  test("without citations a wiki link is a note link", () => {
    const openLink = vi.fn();
    const el = document.createElement("div");
    renderAnswer(el, "[[Plan#Budget]] [[#Top]] [[Plan|the plan]]", { openLink });
    const links = [...el.querySelectorAll(".qv-answer-note")] as HTMLElement[];
    expect(links.map((l) => l.textContent)).toEqual(["Plan › Budget", "Top", "the plan"]);
    links[0]?.click();
    expect(openLink).toHaveBeenCalledWith("Plan", "Budget");
  });
});

describe("reveal", () => {
  test.each([
    ["at least 60 characters per second", 0, 10, 100, 6],
    ["3 × the hidden characters per second", 0, 1000, 100, 300],
    ["a long frame counts as 100 ms", 0, 1000, 900, 300],
    ["never past the end", 95, 100, 100, 100],
  ])("%s", (_name, shown, length, ms, expected) => {
    expect(revealStep(shown, length, ms)).toBeCloseTo(expected);
  });

  function fakeFrames() {
    let now = 0;
    let pending: ((t: number) => void) | null = null;
    return {
      frames: {
        request: (cb: (t: number) => void) => {
          pending = cb;
          return 1;
        },
        cancel: () => {
          pending = null;
        },
        now: () => now,
      },
      step(ms: number) {
        now += ms;
        const cb = pending;
        pending = null;
        cb?.(now);
      },
    };
  }

  test("text that starts streaming is revealed frame by frame, words fading in, and restarts when shorter", () => {
    const clock = fakeFrames();
    const el = document.createElement("div");
    const view = mountAnswer(el, clock.frames);
    const text = "word ".repeat(100).trim();
    view.update(text, { streaming: true });
    expect(el.textContent).toBe("");
    clock.step(100); // 3 × 499 chars/s for 0.1 s = 149 characters
    expect(el.textContent).toBe(text.slice(0, 149).replace(/ $/, ""));
    expect(el.querySelector(".qv-answer-word")).not.toBeNull();
    view.update("new", { streaming: true });
    clock.step(10);
    expect(el.textContent).toBe("");
    clock.step(50);
    expect(el.textContent).toBe("new");
    view.update("new text", { streaming: false });
    for (let i = 0; i < 10; i += 1) clock.step(100);
    expect(el.innerHTML).toBe("<p>new text</p>");
  });

  test("text that is complete at the start shows at once", () => {
    const clock = fakeFrames();
    const el = document.createElement("div");
    mountAnswer(el, clock.frames).update("**all** of it", { streaming: false });
    expect(el.innerHTML).toBe("<p><strong>all</strong> of it</p>");
  });
});
