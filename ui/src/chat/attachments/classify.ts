// Which kind of attachment a file is, decided by its name alone, and how files become
// attachments within the limits the store enforces. No React and no host here: the readers are
// handed in, so every rule is testable as a plain function.
import type { AttachmentType } from "../../conversation/types";

export type Classified = { type: AttachmentType; mimeType: string };

/** How a file arrived: picked in the open dialog, or dropped on the window. */
export type Arrival = "picked" | "dropped";

const IMAGE_TYPES: Record<string, string> = {
  png: "image/png",
  gif: "image/gif",
  webp: "image/webp",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  // A bitmap keeps its own type: sent as JPEG it would be refused or misread by the model.
  bmp: "image/bmp",
};

const TEXT_EXTENSIONS = new Set([
  "txt",
  "md",
  "json",
  "js",
  "ts",
  "tsx",
  "jsx",
  "py",
  "rs",
  "go",
  "java",
  "c",
  "cpp",
  "h",
  "css",
  "html",
  "xml",
  "yaml",
  "yml",
  "toml",
  "sql",
  "csv",
  "log",
]);

/** Settings and scripts are read as text only when the user picked them on purpose. */
const PICKED_ONLY_TEXT = new Set(["ini", "cfg", "env", "sh", "bat"]);

const OTHER: Classified = { type: "other", mimeType: "application/octet-stream" };

/** The part of a name after its last "." in lower case; a name without "." is its own extension. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function classifyAttachment(name: string, arrival: Arrival = "picked"): Classified {
  const extension = extensionOf(name);
  const image = IMAGE_TYPES[extension];
  if (image) return { type: "image", mimeType: image };
  // A vector drawing is markup: the model takes it as text, while as an image it would be refused.
  if (extension === "svg") return { type: "text", mimeType: "image/svg+xml" };
  if (TEXT_EXTENSIONS.has(extension)) return { type: "text", mimeType: "text/plain" };
  if (arrival === "picked" && PICKED_ONLY_TEXT.has(extension)) return { type: "text", mimeType: "text/plain" };
  return OTHER;
}

/** The last segment of a path, with Windows separators counted too; "file" when there is none. */
export function fileNameOf(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/");
  return segments[segments.length - 1] || "file";
}
