// The developer panel's embed tree: a folder of 40 notes that embed their children three levels
// deep, plus a note that embeds itself.
import { commands } from "../client/commands";

const pad = (n: number) => String(n).padStart(2, "0");

function body(label: string, children: string[], extra: string[]): string {
  const lines = [`# Node ${label}`, ""];
  for (const child of children) lines.push(`![[Node ${child}]]`, "");
  lines.push(...extra);
  lines.push(
    "## Detail",
    "",
    `Node ${label} weighs $w_{${label.replaceAll(".", "")}} = \\frac{1}{${label.split(".").length}}$ of its parent.`,
    "",
  );
  return lines.join("\n");
}

/** The labels of the tree, parents before children: "1", "1.1" … "1.3.3.3". */
export function treeLabels(depth = 3): string[] {
  const out: string[] = [];
  const walk = (label: string, level: number) => {
    out.push(label);
    if (level === depth) return;
    for (let i = 1; i <= 3; i++) walk(`${label}.${i}`, level + 1);
  };
  walk("1", 0);
  return out;
}

/** Makes the tree in a new folder; returns the path of "Node 1". */
export async function makeEmbedTree(now: Date = new Date()): Promise<string> {
  const folder = `Embed tree ${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  await commands.createFolder(folder);
  const labels = treeLabels();
  const children = (label: string) =>
    labels.filter((l) => l.startsWith(`${label}.`) && l.split(".").length === label.split(".").length + 1);
  await commands.createNote(
    folder,
    "Embed loop",
    "# Embed loop\n\nThis note embeds itself:\n\n![[Embed loop]]\n",
  );
  let root = "";
  // Children first, so each embed finds its note.
  for (const label of [...labels].reverse()) {
    const extra = label === "1" ? ["![[Embed loop]]", "", "![[Node 1.1#Detail]]", ""] : [];
    const path = await commands.createNote(folder, `Node ${label}`, body(label, children(label), extra));
    if (label === "1") root = path;
  }
  return root;
}
