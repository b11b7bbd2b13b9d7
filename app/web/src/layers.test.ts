// The page is built in three layers: primitives (the client, shared widgets and helpers) below,
// features in the middle, the frame that composes them on top. An import may only run sideways
// within a folder, down a layer, or between features (through the used one's index.ts) with no
// circle among folders; this check reads every import statement under src/ so that a slip is
// named here rather than found later as a tangle. Tests are left out: a test may reach into whatever it exercises.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));

const PRIMITIVE = 0;
const FEATURE = 1;
const FRAME = 2;
const LAYER_NAMES = ["primitive", "feature", "frame"];

/** Every top-level entry of src/ and its layer; files directly in src/ count as "(root)". */
const LAYERS: Record<string, number> = {
  client: PRIMITIVE,
  lib: PRIMITIVE,
  styles: PRIMITIVE,
  types: PRIMITIVE,
  ui: PRIMITIVE,
  answer: FEATURE,
  ask: FEATURE,
  bookmarks: FEATURE,
  dev: FEATURE,
  editor: FEATURE,
  explorer: FEATURE,
  graph: FEATURE,
  notes: FEATURE,
  palette: FEATURE,
  search: FEATURE,
  settings: FEATURE,
  terminal: FEATURE,
  updates: FEATURE,
  views: FEATURE,
  shell: FRAME,
  workspace: FRAME,
  "(root)": FRAME,
};

/**
 * Known exceptions still waiting for their move, as "importing file : specifier". Each one is a
 * debt: the check fails once an entry no longer occurs so the list only shrinks.
 */
const KNOWN_EXCEPTIONS = new Set<string>([]);

interface Import {
  file: string;
  specifier: string;
  from: string;
  to: string;
  /** Names the folder itself, so its index.ts. */
  toIndex: boolean;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

function folderOf(path: string): string {
  const parts = relative(SRC, path).split(sep);
  if (parts.length > 1) return parts[0]!;
  // "../answer" names a folder through its index.ts.
  try {
    if (statSync(path).isDirectory()) return parts[0]!;
  } catch {
    // A file named without its extension.
  }
  return "(root)";
}

const IMPORT =
  /^\s*(?:import|export)\s[^;]*?from\s*["']([^"']+)["']|^\s*import\s*["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/gm;

function crossFolderImports(): Import[] {
  const out: Import[] = [];
  for (const path of sourceFiles(SRC)) {
    const text = readFileSync(path, "utf8");
    for (const m of text.matchAll(IMPORT)) {
      const specifier = m[1] ?? m[2] ?? m[3]!;
      if (!specifier.startsWith(".")) continue;
      const from = folderOf(path);
      const target = resolve(dirname(path), specifier);
      const to = folderOf(target);
      if (from !== to) out.push({ file: relative(SRC, path).split(sep).join("/"), specifier, from, to, toIndex: target === join(SRC, to) });
    }
  }
  return out;
}

const key = (i: Import) => `${i.file} : ${i.specifier}`;

/** Folder circles, each as a list of the imports along it. */
function circles(imports: Import[]): string[] {
  const edges = new Map<string, Map<string, Import>>();
  for (const i of imports) {
    if (!edges.has(i.from)) edges.set(i.from, new Map());
    if (!edges.get(i.from)!.has(i.to)) edges.get(i.from)!.set(i.to, i);
  }
  const found = new Set<string>();
  const out: string[] = [];
  // Shortest path back to each folder: enough to name every circle's imports without listing
  // every rotation of it.
  for (const start of edges.keys()) {
    const prev = new Map<string, string>();
    const queue = [start];
    while (queue.length > 0) {
      const at = queue.shift()!;
      for (const next of edges.get(at)?.keys() ?? []) {
        if (next === start) {
          const path = [start];
          for (let n: string | undefined = at; n !== undefined && n !== start; n = prev.get(n)) path.splice(1, 0, n);
          path.push(start);
          const name = [...path.slice(0, -1)].sort().join(",");
          if (!found.has(name)) {
            found.add(name);
            const steps = path.slice(0, -1).map((f, n) => key(edges.get(f)!.get(path[n + 1]!)!));
            out.push(`${path.join(" -> ")} (${steps.join("; ")})`);
          }
          queue.length = 0;
          break;
        }
        if (!prev.has(next) && next !== start) {
          prev.set(next, at);
          queue.push(next);
        }
      }
    }
  }
  return out;
}

describe("the page's layers", () => {
  const imports = crossFolderImports();

  it("places every folder of src/ in a layer", () => {
    const folders = new Set(imports.flatMap((i) => [i.from, i.to]));
    for (const name of readdirSync(SRC)) if (statSync(join(SRC, name)).isDirectory()) folders.add(name);
    expect([...folders].filter((f) => !(f in LAYERS))).toEqual([]);
  });

  it("has no import from a lower layer up to a higher one", () => {
    const upward = imports
      .filter((i) => LAYERS[i.from]! < LAYERS[i.to]! && !KNOWN_EXCEPTIONS.has(key(i)))
      .map((i) => `${key(i)} (${LAYER_NAMES[LAYERS[i.from]!]} ${i.from} -> ${LAYER_NAMES[LAYERS[i.to]!]} ${i.to})`);
    expect(upward).toEqual([]);
  });

  it("lets a feature use another only through its index.ts", () => {
    const deep = imports
      .filter((i) => LAYERS[i.from] === FEATURE && LAYERS[i.to] === FEATURE && !i.toIndex && !KNOWN_EXCEPTIONS.has(key(i)))
      .map(key);
    expect(deep).toEqual([]);
  });

  it("has no circle between folders", () => {
    expect(circles(imports.filter((i) => !KNOWN_EXCEPTIONS.has(key(i))))).toEqual([]);
  });

  it("lists only exceptions that still occur", () => {
    const present = new Set(imports.map(key));
    expect([...KNOWN_EXCEPTIONS].filter((k) => !present.has(k))).toEqual([]);
  });
});
