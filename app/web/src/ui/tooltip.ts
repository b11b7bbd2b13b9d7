// Tooltip placement and key caps.

/** Splits "Ctrl+Shift+P" into caps; a final "+" is a key of its own ("Ctrl++"). */
export function splitKeys(keys: string): string[] {
  if (keys === "") return [];
  if (keys.endsWith("++")) return [...keys.slice(0, -2).split("+").filter((k) => k !== ""), "+"];
  if (keys === "+") return ["+"];
  return keys.split("+").filter((k) => k !== "");
}

interface Box {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

/** 6 px below the target, or above when it would come within 8 px of the bottom and fits above. */
export function placeTooltip(target: Box, tip: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  const below = target.bottom + 6;
  const above = target.top - 6 - tip.height;
  const top = below + tip.height > view.height - 8 && above >= 8 ? above : below;
  const centred = target.left + target.width / 2 - tip.width / 2;
  const left = Math.max(8, Math.min(centred, view.width - tip.width - 8));
  return { left, top };
}
