// The folder pick of Code mode: the native folder dialog, one folder at a time.
import { openDialog } from "../../shared/host/host";
import { addStrings, translate } from "../../shared/i18n/i18n";

addStrings({ "composer.pickFolderTitle": { ru: "Выберите папку проекта", en: "Choose project folder" } });

/**
 * Opens the folder dialog and yields the chosen folder, or null when the dialog was cancelled
 * or could not be opened. The host answers a single choice as a one-entry list, so such a list
 * counts as that folder; anything else (an empty list, several entries) counts as no choice.
 */
export async function pickProjectFolder(): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await openDialog({ directory: true, multiple: false, title: translate("composer.pickFolderTitle") });
  } catch {
    return null;
  }
  if (typeof answer === "string") return answer === "" ? null : answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === "string" && answer[0] !== "") return answer[0];
  return null;
}
