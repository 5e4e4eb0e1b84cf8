// Where a path that the agent names would land, worked out from its text alone. The page knows
// nothing of the disk (no links, no current folder but the project), so every form whose meaning
// depends on something it cannot see counts as unknown, and unknown is never inside the project.

export type PathStyle = "posix" | "windows";

/** The style of the project folder's path: a drive letter or a UNC start means Windows. */
export function pathStyleOf(projectPath: string): PathStyle {
  return /^[A-Za-z]:[\\/]/.test(projectPath) || projectPath.startsWith("\\\\") ? "windows" : "posix";
}

// Names that Windows maps to devices in any folder and with any extension.
const WINDOWS_DEVICES = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$)(\..*)?$/i;

/** Characters that no path the page can judge contains: controls, invisible formatting and line
 *  separators, which a daemon or a file system may drop or read differently. */
const UNJUDGEABLE = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/u;

/**
 * The segments of the absolute path that `path` names, taken relative to the project folder, or
 * null when the text leaves the answer to something the page cannot know: a home folder (`~`), a
 * variable, a drive-relative or device path, a rise above the root.
 */
function absoluteSegments(path: string, style: PathStyle, base: string[] | null): string[] | null {
  if (path === "" || UNJUDGEABLE.test(path)) return null;
  // The project folder comes from the user's own folder dialog; only the agent's paths may not
  // lean on a home folder or a variable that something else would expand.
  if (base !== null && (path.includes("~") || path.includes("$") || path.includes("%"))) return null;
  let rest: string;
  let segments: string[];
  if (style === "windows") {
    const text = path.replace(/\\/g, "/");
    if (text.startsWith("//")) return null;
    const drive = /^([A-Za-z]):(.*)$/.exec(text);
    if (drive) {
      if (!drive[2].startsWith("/")) return null;
      segments = [`${drive[1].toLowerCase()}:`];
      rest = drive[2];
    } else if (text.startsWith("/")) {
      return null;
    } else {
      if (base === null) return null;
      segments = [...base];
      rest = text;
    }
  } else {
    // A backslash is an ordinary character of a POSIX name, but a daemon on another system
    // would read it as a separator; such a name is left to the user.
    if (path.includes("\\")) return null;
    if (path.startsWith("/")) {
      segments = [];
    } else {
      if (base === null) return null;
      segments = [...base];
    }
    rest = path;
  }
  for (const piece of rest.split("/")) {
    if (piece === "" || piece === ".") continue;
    if (piece === "..") {
      if (segments.length === (style === "windows" ? 1 : 0)) return null;
      segments.pop();
      continue;
    }
    if (style === "windows") {
      // Windows drops trailing dots and blanks, reads a colon as a stream name and some names
      // as devices, so such a segment is not what its text says.
      if (/[.\s]$/.test(piece) || piece.includes(":") || /[<>"|?*]/.test(piece) || WINDOWS_DEVICES.test(piece)) return null;
      segments.push(piece.toLowerCase());
    } else {
      segments.push(piece);
    }
  }
  return segments;
}

export type ProjectPlace = {
  /** The segments below the project folder; empty for the folder itself. */
  inside: string[];
};

/**
 * The place inside the project folder that `path` names, or null when it lies outside it or the
 * page cannot tell. Relative paths are taken from the project folder, as the daemon takes them.
 */
export function placeInProject(path: string, projectPath: string | null | undefined): ProjectPlace | null {
  if (typeof projectPath !== "string" || projectPath === "" || typeof path !== "string") return null;
  const style = pathStyleOf(projectPath);
  const root = absoluteSegments(projectPath, style, null);
  if (root === null) return null;
  const target = absoluteSegments(path, style, root);
  if (target === null || target.length < root.length) return null;
  for (let i = 0; i < root.length; i++) if (target[i] !== root[i]) return null;
  return { inside: target.slice(root.length) };
}

/** True when `path` names the project folder or something inside it. */
export function isInsideProject(path: string, projectPath: string | null | undefined): boolean {
  return placeInProject(path, projectPath) !== null;
}
