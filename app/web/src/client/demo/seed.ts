// The sample cortex the demo starts with: ten notes that exercise every view, plus optional
// filler notes for profiling large trees.

function localDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function seedNotes(now: Date): Map<string, string> {
  const earlier = new Date(now.getTime() - 3 * 3600 * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  const notes = new Map<string, string>();

  notes.set(
    "memory/quorvane/graph-first-home.md",
    `---
id: 01JDEMO0MEMORY0GRAPHHOME00
created: ${earlier}
updated: ${earlier}
source: agent:claude-code
kind: insight
importance: 4
tags: [quorvane, quorvane/ui, graph]
---
# The graph is the home screen

People open the app to see how their notes hang together, so the graph comes first and the
editor opens beside it. Keep the landing copy in [[Quorvane landing page]] in step with this.

Seen while pairing on the layout. #design
`,
  );

  notes.set(
    "facts/local-embeddings.md",
    `---
id: fact-local-embeddings
status: valid
source_ref: decisions/0001-local-first-storage.md
verified: 2026-03-02
verified_by: the user
review_every: 180d
supersedes: fact-hosted-embeddings
confidence: 0.9
tags:
  - search
  - privacy
---
# Search embeds notes on the device

Semantic search runs a small sentence-embedding model on the device. No note text leaves the
machine to build the index. See [[Local-first storage]].
`,
  );

  notes.set(
    "facts/hosted-embeddings.md",
    `---
id: fact-hosted-embeddings
status: retired
superseded_by: fact-local-embeddings
tags: [search]
---
# Search embeds notes through a hosted service

Early builds sent chunks to a hosted embedding service. Replaced by
[[Search embeds notes on the device]].
`,
  );

  notes.set(
    "decisions/0001-local-first-storage.md",
    `---
id: decision-0001
status: accepted
created: 2026-01-12T09:30:00Z
source: agent:claude-code
tags: [architecture, storage]
---
# Local-first storage

## Context

Notes must stay readable without the app, and agents need the same files.

## Decision

Notes are plain Markdown files in a folder the user owns. The index is a cache that can be
rebuilt from them at any time.

## Consequences

Any editor can change a note; the file watcher keeps the index current.
`,
  );

  notes.set(
    "decisions/0002-hosted-sync.md",
    `---
id: decision-0002
status: deprecated
created: 2026-01-20T14:00:00Z
valid_to: 2026-04-01
source: agent:claude-code
tags: [architecture, sync]
---
# Sync notes through a hosted service

## Decision

Offer a hosted service that keeps cortexes in sync between machines.

## Deprecated

2026-04-01, by agent:claude-code: superseded by [[Local-first storage]]; people sync the folder
with the tools they already use.
`,
  );

  notes.set(
    "Quorvane landing page.md",
    `---
id: landing-page
tags: [quorvane, writing]
---
# Quorvane landing page

Notes you own, memory your agents share. #quorvane #draft

- Plain Markdown in a folder of your choice
- A graph of how everything links together
- Answers drawn from your own notes, with sources

Hashtags inside code stay text: \`#not-a-tag\`.

![[assets/photo-0.svg]]
`,
  );

  notes.set(
    "Reading list.md",
    `# Reading list

Books and papers worth a **second read**, with *notes* as I go. ~~Finished shelf~~ moved to
[the library site](https://example.org/library). Related: [[Field notes|my field notes]],
and \`inline code\` for commands.

## Books

- [x] A Pattern Language
- [ ] The Timeless Way of Building
  - chapter 1 again
  - chapter 7
- [ ] How Buildings Learn

> Notes are a conversation with your future self.

> [!note] Why keep this list
> Links back to [[Field notes#Observations]] when a book changes a habit.

> [!tip]- Folded tip
> Read with a pencil.

| Title | Pages | Status |
| :--- | ---: | :---: |
| A Pattern Language | 1171 | reading |
| How Buildings Learn | 243 | next |

\`\`\`ts
const shelf = ["patterns", "buildings"];
console.log(shelf.length);
\`\`\`

---

1. Pick one book
2. Read a chapter a day
3. Write one note per chapter
`,
  );

  notes.set(
    "Field notes.md",
    `---
id: field-notes
location: Allotment 14
count: 12
sunny: true
observed: 2026-05-03
aliases: [Garden log]
tags: [gardening]
---
# Field notes

## Observations

Growth follows roughly $h(t) = h_0 e^{kt}$ in the first weeks.

$$
\\sum_{i=1}^{n} w_i = 1
$$

\`\`\`mermaid
graph LR
  Seed --> Sprout --> Flower
\`\`\`

![[Reading list#Books]]
`,
  );

  notes.set(
    "Templates/Daily.md",
    `---
tags: [daily]
mood:
---
## {{date:dddd, MMMM D}}

- [ ] 
`,
  );

  notes.set(
    `Daily/${localDate(yesterday)}.md`,
    `---
tags: [journal]
---
# ${localDate(yesterday)}

Reviewed [[Reading list]] and moved one book to done.
`,
  );

  return notes;
}

const FILLER_TOPICS = ["garden", "travel", "kitchen", "projects", "reading", "music", "health", "work"];

/** Filler notes for profiling: Notes/{topic}/{i div 50}/{Topic note i}.md. */
export function fillerNotes(count: number): Array<[string, string]> {
  const notes: Array<[string, string]> = [];
  for (let i = 0; i < count; i += 1) {
    const topic = FILLER_TOPICS[i % FILLER_TOPICS.length] ?? "notes";
    const title = `${topic[0]?.toUpperCase() ?? ""}${topic.slice(1)} note ${i}`;
    notes.push([`Notes/${topic}/${Math.floor(i / 50)}/${title}.md`, `# ${title}\n\nFiller for profiling.\n`]);
  }
  return notes;
}
