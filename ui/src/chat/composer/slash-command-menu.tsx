// The list of slash commands above the composer while a command is being typed.
import { translate } from "../../shared/i18n/i18n";
import type { SlashCommand } from "./commands";
import "./strings";

export type SlashCommandMenuProps = { items: SlashCommand[]; onChoose: (command: string) => void };

export function SlashCommandMenu({ items, onChoose }: SlashCommandMenuProps) {
  if (items.length === 0) return null;
  return (
    <div className="slash-menu" role="listbox" aria-label={translate("composer.commands")} data-part="slash-menu">
      {items.map((item) => (
        <button
          key={item.command}
          type="button"
          role="option"
          aria-selected={false}
          className="slash-menu-row"
          // A press must not take the focus from the text area, or the caret would be lost.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => onChoose(item.command)}
        >
          <span className="slash-menu-command">{item.command}</span>
          <span className="slash-menu-description">{translate(item.description)}</span>
        </button>
      ))}
    </div>
  );
}
