// Texts of asking again: editing a sent question and regenerating the last answer.
import { addStrings } from "../../shared/i18n/i18n";

addStrings({
  "message.edit": { ru: "Изменить", en: "Edit" },
  "message.editLabel": { ru: "Изменить сообщение", en: "Edit message" },
  "message.editSend": { ru: "Отправить", en: "Send" },
  "message.editCancel": { ru: "Отмена", en: "Cancel" },
  "message.editHint": {
    ru: "Ответы после этого сообщения будут заменены новым ответом.",
    en: "The answers after this message will be replaced by the new answer.",
  },
  "message.regenerate": { ru: "Ответить заново", en: "Regenerate" },
});
