// Which permission requests automatic approval may answer on the user's behalf. The rule errs on
// the side of asking: a question is always the user's to answer, and a command that looks like it
// deletes or overwrites something waits for the user even when the match is only a likeness.

/** Substrings of a lower-cased command that keep a request waiting for the user. */
export const DESTRUCTIVE_PATTERNS = [
  "rm ",
  "rm -",
  "del ",
  "rmdir",
  "format ",
  "fdisk",
  "mkfs",
  "dd if=",
  "shred",
  "::{",
  "deltree",
  "rd /s",
  "remove-item -recurse",
  "drop table",
  "drop database",
  "truncate ",
  "delete from",
] as const;

/**
 * Forms of the same operations that the plain substrings miss: other whitespace after a command
 * name, options between a command and its destructive switch, and library calls that delete trees.
 */
const DESTRUCTIVE_FORMS: readonly RegExp[] = [
  /\brm\s/,
  /\bfind\b.*\s-delete\b/,
  /\bgit\s+clean\b/,
  /\bremove-item\b.*\s-recurse\b/,
  /\bshutil\.rmtree\b/,
  /\brmdir\s+\/s\b/,
  /\brd\s+\/s\b/,
  /\bdel\s+\/s\b/,
];

/** Tools that ask the user something; answering them automatically would answer for the user. */
const QUESTION_TOOLS = new Set(["ask_user", "ask", "askuserquestion", "question"]);

export function isDestructiveCommand(command: unknown): boolean {
  const text = typeof command === "string" ? command.toLowerCase() : "";
  return DESTRUCTIVE_PATTERNS.some((pattern) => text.includes(pattern)) || DESTRUCTIVE_FORMS.some((form) => form.test(text));
}

/** True when automatic approval may allow the request without showing it. */
export function mayApproveAutomatically(toolName: string, toolInput: Record<string, unknown>): boolean {
  if (QUESTION_TOOLS.has(toolName.toLowerCase())) return false;
  return !isDestructiveCommand(toolInput.command);
}
