// Features mark their links as preview targets; the frame's hover preview reads the marks, so
// neither needs the other.

/** Marks an element as a note preview target. */
export function hoverTarget(element: HTMLElement, target: { path: string; heading?: string | null }): void {
  element.dataset.previewPath = target.path;
  if (target.heading !== undefined && target.heading !== null) element.dataset.previewHeading = target.heading;
  else delete element.dataset.previewHeading;
}
