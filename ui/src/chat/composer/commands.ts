// The composer's tables (models, effort levels, slash commands) and the pure rules built on
// them: which commands the menu lists, what Tab completes, how an "/effort" line reads. Nothing
// here touches React, the DOM or a store, so every rule is checked with a table of cases.

export type ModelRow = { id: string; label: string; description: string; thinking: boolean };

export const MODELS: readonly ModelRow[] = [
  { id: "claude-opus-4-6", label: "Opus 4.6", description: "Most capable", thinking: true },
  { id: "claude-sonnet-4-6", label: "Sonnet 4.6", description: "Fast & smart", thinking: true },
  { id: "claude-haiku-4-5", label: "Haiku 4.5", description: "Fastest", thinking: false },
];

/** The row of a model id; the first row stands in for an id the table does not know. */
export function modelRow(id: string): ModelRow {
  return MODELS.find((m) => m.id === id) ?? MODELS[0];
}

export type EffortRow = { id: string; label: string; description: string };

export const EFFORTS: readonly EffortRow[] = [
  { id: "auto", label: "Auto", description: "Auto" },
  { id: "min", label: "Min", description: "Instant" },
  { id: "low", label: "Low", description: "Quick" },
  { id: "medium", label: "Med", description: "Default" },
  { id: "high", label: "High", description: "Deep" },
  { id: "max", label: "Max", description: "Ultra" },
];

/** The row of the store's effort ("auto" when none); the first row for an unknown value. */
export function effortRow(effort: string | null): EffortRow {
  const id = effort ?? "auto";
  return EFFORTS.find((e) => e.id === id) ?? EFFORTS[0];
}

/** The value the store keeps for a row: none stands for automatic. */
export const storedEffort = (id: string): string | null => (id === "auto" ? null : id);

export type SlashCommand = { command: string; description: string };

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { command: "/yolo", description: "Auto-approve reads and safe changes inside the project" },
  { command: "/new", description: "Start a new chat" },
  { command: "/clear", description: "Clear current chat" },
  { command: "/model", description: "Change AI model" },
  { command: "/info", description: "Session info" },
  { command: "/export", description: "Save chat to a file (.md or .json)" },
  { command: "/settings", description: "Open settings" },
  { command: "/compact", description: "Compress chat history" },
  { command: "/undo", description: "Revert last file changes" },
  { command: "/skills", description: "List available skills" },
];

/**
 * The rows of the slash menu for the composer's text: none unless the text starts with "/" and
 * holds no blank; the commands starting with the lower-cased text; none when exactly one
 * matches and the text already is that command.
 */
export function slashMenuItems(input: string): SlashCommand[] {
  if (!input.startsWith("/") || /\s/.test(input)) return [];
  const typed = input.toLowerCase();
  const rows = SLASH_COMMANDS.filter((c) => c.command.startsWith(typed));
  if (rows.length === 1 && rows[0].command === input) return [];
  return rows;
}

/** What Tab makes of a text starting with "/": the first command it begins, and one blank. */
export function completeSlashCommand(input: string): string | null {
  if (!input.startsWith("/")) return null;
  const row = SLASH_COMMANDS.find((c) => c.command.startsWith(input));
  return row ? `${row.command} ` : null;
}

const EFFORT_WORDS: Record<string, string> = {
  auto: "auto",
  min: "min",
  low: "low",
  medium: "medium",
  med: "medium",
  high: "high",
  max: "max",
};

export const EFFORT_PREFIX = "/effort ";

/**
 * Reads the level of an "/effort " line: the level's name after mapping ("auto" included), or
 * null when the word is no level. The caller has checked the prefix.
 */
export function effortLevel(line: string): string | null {
  const word = line.slice(EFFORT_PREFIX.length).trim().toLowerCase();
  return Object.hasOwn(EFFORT_WORDS, word) ? EFFORT_WORDS[word] : null;
}

/**
 * Commands of the menu that name an action of the program. In Chat mode the cloud model could
 * only misread them as a question, so the composer carries them out itself there.
 */
export const LOCAL_ACTION_COMMANDS = ["/new", "/clear", "/settings", "/model", "/export", "/info", "/skills"] as const;
export type LocalActionCommand = (typeof LOCAL_ACTION_COMMANDS)[number];

export const isLocalActionCommand = (text: string): text is LocalActionCommand =>
  (LOCAL_ACTION_COMMANDS as readonly string[]).includes(text);
