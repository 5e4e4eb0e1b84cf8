/** The options of a question as texts; entries of another shape are left out. */
export function questionOptions(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((option): option is string => typeof option === "string" && option !== "");
}
