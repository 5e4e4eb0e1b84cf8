// The notifier's own texts, in both interface languages. A notice is read outside the window,
// so it speaks the language the user chose inside it.
import { addStrings } from "../../shared/i18n/i18n";

addStrings({
  "notify.runDescribed": { ru: "Агент просит выполнить: ", en: "The agent asks to run: " },
  "notify.runCommand": { ru: "Агент просит выполнить команду.", en: "The agent asks to run a command." },
  "notify.action": { ru: "Агент просит разрешения: ", en: "The agent asks to: " },
  "notify.permission": { ru: "Агент просит разрешения.", en: "The agent asks for permission." },
  "notify.finished": { ru: "Агент закончил работу.", en: "The agent has finished." },
});
