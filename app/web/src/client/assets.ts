// Attachments: content types by extension, and the byte forms of import and read.
import { bridge } from "./bridge";
import { invoke, invokeBytes, loadDemo } from "./invoke";
import { errorText } from "./errors";

const IMAGE_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  avif: "image/avif",
  bmp: "image/bmp",
  svg: "image/svg+xml",
};

/** The lower-cased extension of a path's file name; none when its only dot comes first. */
export function extensionOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function contentType(path: string): string {
  const ext = extensionOf(path);
  return (
    (ext !== null && Object.hasOwn(IMAGE_TYPES, ext) ? IMAGE_TYPES[ext] : undefined) ??
    "application/octet-stream"
  );
}

export function isImage(path: string): boolean {
  const ext = extensionOf(path);
  return ext !== null && Object.hasOwn(IMAGE_TYPES, ext);
}

/** What importAsset needs of a file: its name and its bytes. */
export interface NamedFile {
  readonly name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** Stores a file as an attachment; resolves to its cortex-relative path. */
export async function importAsset(file: NamedFile): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bridge !== null) {
    return invokeBytes<string>("import_asset", bytes, { "x-file-name": encodeURIComponent(file.name) });
  }
  try {
    const backend = await loadDemo();
    return backend.importAttachment(bytes, file.name);
  } catch (error) {
    throw errorText(error);
  }
}

/** An attachment's bytes as a blob typed by its extension, ready for an object URL. */
export async function readAsset(path: string): Promise<Blob> {
  const bytes = await invoke<Uint8Array | number[]>("read_asset", { path });
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  return new Blob([data as Uint8Array<ArrayBuffer>], { type: contentType(path) });
}
