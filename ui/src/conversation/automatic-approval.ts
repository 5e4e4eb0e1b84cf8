// Which permission requests automatic approval may answer on the user's behalf. It is a list of
// what is known to be harmless inside the project, not a list of what looks dangerous: reading,
// listing and searching there, changing ordinary files there, and a few read-only commands. Any
// other request, and any request the page cannot judge from its text, waits for the user.
import { placeInProject } from "./automatic-approval-paths";
import { isReadOnlyCommand } from "./automatic-approval-shell";

export { isInsideProject, placeInProject } from "./automatic-approval-paths";
export { isReadOnlyCommand } from "./automatic-approval-shell";

type Input = Record<string, unknown>;

function text(input: Input, key: string): string | undefined {
  const value = input[key];
  return typeof value === "string" ? value : undefined;
}

/** The first of the named fields that is present; a field of another type makes the path unknown. */
function pathField(input: Input, keys: readonly string[], fallback?: string): string | null {
  for (const key of keys) {
    if (input[key] === undefined) continue;
    return text(input, key) ?? null;
  }
  return fallback ?? null;
}

const readsIn = (keys: readonly string[], fallback?: string) => (input: Input, projectPath: string | null) => {
  const path = pathField(input, keys, fallback);
  return path !== null && placeInProject(path, projectPath) !== null;
};

// A glob's pattern is also where it looks: one that starts at the root, at a home folder or
// climbs out of the project searches outside it.
const globIn = (input: Input, projectPath: string | null) => {
  const pattern = text(input, "pattern");
  if (pattern === undefined || !readsIn(["path"], ".")(input, projectPath)) return false;
  return placeInProject(pattern.replace(/[*?[\]{}]/g, "x"), projectPath) !== null;
};

/**
 * Files whose change makes something run later (hooks and configuration in `.git`, CI workflows,
 * editor tasks, environment loaders) all live in folders or files whose name starts with a dot,
 * so a change there waits for the user even inside the project.
 */
const changesIn = (keys: readonly string[]) => (input: Input, projectPath: string | null) => {
  const path = pathField(input, keys);
  const place = path === null ? null : placeInProject(path, projectPath);
  return place !== null && place.inside.length > 0 && place.inside.every((segment) => !segment.startsWith("."));
};

const searches = () => true;

/** The tools automatic approval knows, by lower-cased name, and when each may run unasked. */
const KNOWN_TOOLS: Record<string, (input: Input, projectPath: string | null) => boolean> = {
  read_file: readsIn(["file_path", "path"]),
  read: readsIn(["file_path", "path"]),
  ls: readsIn(["path"], "."),
  list_directory: readsIn(["path"], "."),
  glob: globIn,
  glob_files: globIn,
  grep: readsIn(["path"], "."),
  rag_search: searches,
  search_project: searches,
  codebase_search: searches,
  write_file: changesIn(["file_path", "path"]),
  write: changesIn(["file_path", "path"]),
  edit_file: changesIn(["file_path", "path"]),
  edit: changesIn(["file_path", "path"]),
  notebook_edit: changesIn(["notebook_path", "path"]),
  notebookedit: changesIn(["notebook_path", "path"]),
  bash: (input, projectPath) => isReadOnlyCommand(input.command, projectPath),
};

/**
 * True when automatic approval may allow the request without showing it: a known tool whose
 * input keeps it inside `projectPath`. Questions are never answered for the user, because no
 * tool of that kind is in the list.
 */
export function mayApproveAutomatically(toolName: unknown, toolInput: unknown, projectPath: string | null): boolean {
  if (typeof toolName !== "string" || typeof toolInput !== "object" || toolInput === null || Array.isArray(toolInput))
    return false;
  const name = toolName.toLowerCase();
  if (!Object.hasOwn(KNOWN_TOOLS, name)) return false;
  return KNOWN_TOOLS[name](toolInput as Input, projectPath);
}
