// Images in notes: attachment paths from link targets, a page-lifetime cache of object URLs
// made from `read_asset`, and the image widget.
import { readAsset } from "../../client/assets";
import { CONTENT_CLASSES as C } from "../../styles/classes";

/** Follows "." and ".." from a list of folder parts; null when it climbs above the root. */
function walk(base: string[], path: string): string | null {
  const parts = [...base];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(part);
  }
  return parts.length === 0 ? null : parts.join("/");
}

function decode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

/** The attachment path a link target names, from the note at `notePath`; null for none. */
export function attachmentPath(target: { wiki: string } | { href: string }, notePath: string): string | null {
  if ("wiki" in target) {
    const t = target.wiki.trim();
    if (t === "") return null;
    return t.includes("/") ? walk([], t) : walk(["assets"], t);
  }
  const href = target.href.replace(/^<(.*)>$/, "$1").split(/[#?]/)[0] ?? "";
  if (href === "" || /^[a-z][a-z0-9+.-]*:/i.test(href)) return null;
  const path = decode(href);
  return path.startsWith("/") ? walk([], path) : walk(notePath.split("/").slice(0, -1), path);
}

const urls = new Map<string, Promise<string>>();

/** The object URL of an attachment, made once; a failed read is tried again next time. */
export function objectUrl(path: string): Promise<string> {
  let url = urls.get(path);
  if (url === undefined) {
    url = readAsset(path).then((blob) => URL.createObjectURL(blob));
    urls.set(path, url);
    url.catch(() => {
      if (urls.get(path) === url) urls.delete(path);
    });
  }
  return url;
}

export function imageWidgetDom(
  target: { wiki: string } | { href: string },
  notePath: () => string,
  onLoad: () => void,
): HTMLElement {
  const wrap = document.createElement("div");
  wrap.className = "qv-image-block";
  // The editor registers its path just after it is made, so the path is read a moment later.
  void Promise.resolve().then(() => showImage(wrap, target, notePath(), onLoad));
  return wrap;
}

function showImage(
  wrap: HTMLElement,
  target: { wiki: string } | { href: string },
  notePath: string,
  onLoad: () => void,
): void {
  const path = attachmentPath(target, notePath);
  const missing = (p: string) => {
    wrap.textContent = `Missing image: ${p}`;
    wrap.classList.add(C.imageMissing);
    onLoad();
  };
  if (path === null) {
    missing("href" in target ? target.href : target.wiki);
    return;
  }
  objectUrl(path).then(
    (url) => {
      const img = document.createElement("img");
      img.className = C.image;
      img.alt = path.slice(path.lastIndexOf("/") + 1);
      img.draggable = false;
      img.src = url;
      img.addEventListener("load", onLoad, { once: true });
      img.addEventListener("error", () => missing(path), { once: true });
      wrap.replaceChildren(img);
    },
    () => missing(path),
  );
}
