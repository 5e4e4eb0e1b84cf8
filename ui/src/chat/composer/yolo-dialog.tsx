// The confirmation before automatic approval is switched on. Its text says what the rule really
// does, which is less than the mode's name suggests: the user should not expect to be asked less
// than they will be, nor more.
import { useEffect, useRef } from "react";
import { useModalFocus } from "../../shared/controls/modal-focus";
import { Button } from "../../shared/controls/controls";
import { lastPathComponent } from "../../conversation/context-estimate";
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";
import "./strings";

addStrings({
  "yolo.text": {
    ru: "Пока режим включён, агент без вопросов читает, просматривает и ищет файлы этого проекта и меняет обычные файлы внутри него. Команды оболочки выполняются без вопросов, только если это простые команды чтения (ls, cat, grep, find, git status и немногие другие) без перенаправлений, подстановок и цепочек.",
    en: "While it is on, the agent reads, lists and searches the files of this project and changes ordinary files inside it without asking. Shell commands run without asking only when they are plain read-only commands (ls, cat, grep, find, git status and a few others) with no redirection, substitution or chaining.",
  },
  "yolo.asks": {
    ru: "Всё остальное по-прежнему ждёт вашего подтверждения: другие команды, установки, изменения вне проекта и в скрытых файлах вроде .git.",
    en: "Everything else still waits for your confirmation: other commands, installs, changes outside the project and to hidden files such as .git.",
  },
});

export type YoloDialogProps = { projectPath: string | null; onCancel: () => void; onEnable: () => void };

export function YoloDialog({ projectPath, onCancel, onEnable }: YoloDialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  // The safe answer has the focus.
  useEffect(() => dialog.current?.querySelector<HTMLElement>(".yolo-cancel")?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCancel();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);
  // Read so that the text follows a change of language while the dialog is open.
  useLanguageStore((state) => state.lang);
  const place = projectPath ? lastPathComponent(projectPath) : translate("yolo.home");
  return (
    <div className="yolo-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div ref={dialog} className="yolo-dialog" role="dialog" aria-modal="true" aria-labelledby="yolo-title">
        <h2 id="yolo-title" className="yolo-title">
          {translate("yolo.title")}
        </h2>
        <p className="yolo-text">{translate("yolo.text")}</p>
        <p className="yolo-text">{translate("yolo.asks")}</p>
        <p className="yolo-scope">
          {translate("yolo.scope")} <span className="yolo-place">{place}</span>
        </p>
        <div className="yolo-actions">
          <Button variant="secondary" className="yolo-cancel" onClick={onCancel}>
            {translate("yolo.cancel")}
          </Button>
          <Button onClick={onEnable}>{translate("yolo.enable")}</Button>
        </div>
      </div>
    </div>
  );
}
