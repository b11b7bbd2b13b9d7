// Version order: "v" dropped, three numbers, then the pre-release part ("1.2.0-beta.9").

interface Parsed {
  numbers: [number, number, number];
  pre: string | null;
}

function parse(version: string): Parsed {
  const text = version.trim().replace(/^v/, "");
  const dash = text.indexOf("-");
  const core = dash < 0 ? text : text.slice(0, dash);
  const parts = core.split(".").map((p) => {
    const n = Number(p);
    return /^\d+$/.test(p) && Number.isFinite(n) ? n : 0;
  });
  return {
    numbers: [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0],
    pre: dash < 0 ? null : text.slice(dash + 1),
  };
}

/** Text order in which runs of digits compare as numbers ("beta.9" < "beta.10"). */
function naturalCompare(a: string, b: string): number {
  const runs = (s: string) => s.match(/\d+|\D+/g) ?? [];
  const x = runs(a);
  const y = runs(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const p = x[i] as string;
    const q = y[i] as string;
    if (p === q) continue;
    const digits = /^\d/.test(p) && /^\d/.test(q);
    if (digits) {
      const d = Number(p) - Number(q);
      if (d !== 0) return Math.sign(d);
      return p.length - q.length < 0 ? -1 : 1;
    }
    return p < q ? -1 : 1;
  }
  return Math.sign(x.length - y.length);
}

/** Negative when a is older than b, 0 when equal, positive when newer. */
export function compareVersions(a: string, b: string): number {
  const p = parse(a);
  const q = parse(b);
  for (let i = 0; i < 3; i++) {
    const d = (p.numbers[i] ?? 0) - (q.numbers[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (p.pre === q.pre) return 0;
  if (p.pre === null) return 1;
  if (q.pre === null) return -1;
  return naturalCompare(p.pre, q.pre);
}

export const isNewer = (a: string, b: string) => compareVersions(a, b) > 0;
