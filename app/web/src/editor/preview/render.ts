// Math and diagrams, each library loaded on first use. KaTeX draws errors in place; mermaid
// renders one diagram at a time under ids "quorvane-diagram-N" with the strict security level.
type Katex = typeof import("katex").default;
type Mermaid = typeof import("mermaid").default;

let katexLoad: Promise<Katex> | null = null;

export function loadKatex(): Promise<Katex> {
  if (katexLoad === null) {
    katexLoad = Promise.all([import("katex"), import("katex/dist/katex.min.css")]).then(([m]) => m.default);
    katexLoad.catch(() => {
      katexLoad = null;
    });
  }
  return katexLoad;
}

/** Draws TeX into an element: the TeX text until KaTeX has loaded (or when it cannot load). */
export function drawMath(el: HTMLElement, source: string, display: boolean, onDrawn?: () => void): void {
  el.textContent = source;
  loadKatex().then(
    (katex) => {
      katex.render(source, el, {
        throwOnError: false,
        displayMode: display,
        output: "htmlAndMathml",
        trust: false,
      });
      onDrawn?.();
    },
    () => undefined,
  );
}

let mermaidLoad: Promise<Mermaid> | null = null;
let mermaidTheme: string | null = null;
let diagramCount = 0;
let queue: Promise<unknown> = Promise.resolve();

const pageTheme = () => (document.documentElement.dataset.theme === "dark" ? "dark" : "default");

async function mermaidFor(theme: string): Promise<Mermaid> {
  if (mermaidLoad === null) {
    mermaidLoad = import("mermaid").then((m) => m.default);
    mermaidLoad.catch(() => {
      mermaidLoad = null;
    });
  }
  const mermaid = await mermaidLoad;
  if (mermaidTheme !== theme) {
    const font = getComputedStyle(document.documentElement).getPropertyValue("--sans").trim();
    mermaid.initialize({
      startOnLoad: false,
      securityLevel: "strict",
      theme: theme as "dark" | "default",
      ...(font !== "" ? { fontFamily: font } : {}),
    });
    mermaidTheme = theme;
  }
  return mermaid;
}

/** Draws a diagram into an element: "Drawing…", then the picture or the error. */
export function drawDiagram(el: HTMLElement, source: string, onDrawn?: () => void): void {
  el.textContent = "Drawing…";
  const run = async () => {
    const mermaid = await mermaidFor(pageTheme());
    diagramCount += 1;
    const id = `quorvane-diagram-${diagramCount}`;
    try {
      const { svg } = await mermaid.render(id, source);
      // The library's own sanitised output (strict level) is the one HTML that enters here.
      el.innerHTML = svg;
    } finally {
      document.getElementById(`d${id}`)?.remove();
    }
  };
  const job = queue.then(run).then(
    () => onDrawn?.(),
    (error: unknown) => {
      el.textContent = `Couldn't draw the diagram: ${error instanceof Error ? error.message : String(error)}`;
      el.classList.add("qv-diagram-error");
      onDrawn?.();
    },
  );
  queue = job;
}
