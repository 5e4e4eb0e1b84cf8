// The composer's tables (models, effort levels, slash commands) and the pure rules built on
// them: which commands the menu lists, what Tab completes, how an "/effort" line reads. Nothing
// here touches React, the DOM or a store, so every rule is checked with a table of cases.

// Labels that are names (models, commands) are the same in both languages; descriptions and the
// effort labels are keys of the string table, which the views translate when they draw them.
export type ModelRow = { id: string; label: string; description: string; thinking: boolean };

export const MODELS: readonly ModelRow[] = [
  { id: "claude-opus-4-6", label: "Opus 4.6", description: "model.opus", thinking: true },
  { id: "claude-sonnet-4-6", label: "Sonnet 4.6", description: "model.sonnet", thinking: true },
  { id: "claude-haiku-4-5", label: "Haiku 4.5", description: "model.haiku", thinking: false },
];

/** The row of a model id; the first row stands in for an id the table does not know. */
export function modelRow(id: string): ModelRow {
  return MODELS.find((m) => m.id === id) ?? MODELS[0];
}

export type EffortRow = { id: string; label: string; description: string };

export const EFFORTS: readonly EffortRow[] = [
  { id: "auto", label: "effortRow.auto", description: "effortRow.auto.description" },
  { id: "min", label: "effortRow.min", description: "effortRow.min.description" },
  { id: "low", label: "effortRow.low", description: "effortRow.low.description" },
  { id: "medium", label: "effortRow.medium", description: "effortRow.medium.description" },
  { id: "high", label: "effortRow.high", description: "effortRow.high.description" },
  { id: "max", label: "effortRow.max", description: "effortRow.max.description" },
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
  { command: "/yolo", description: "slash.yolo" },
  { command: "/new", description: "slash.new" },
  { command: "/clear", description: "slash.clear" },
  { command: "/model", description: "slash.model" },
  { command: "/info", description: "slash.info" },
  { command: "/export", description: "slash.export" },
  { command: "/settings", description: "slash.settings" },
  { command: "/compact", description: "slash.compact" },
  { command: "/undo", description: "slash.undo" },
  { command: "/skills", description: "slash.skills" },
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
