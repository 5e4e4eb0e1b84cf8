// Counted nouns of the tool views, in both languages.
import type { CountForms } from "../../shared/i18n/i18n";

export const CALLS: CountForms = { ru: ["вызов", "вызова", "вызовов"], en: ["call", "calls"] };

export const TOOL_CALLS: CountForms = {
  ru: ["вызов инструмента", "вызова инструментов", "вызовов инструментов"],
  en: ["tool call", "tool calls"],
};
