// The list of slash commands above the composer while a command is being typed.
import { translate } from "../../shared/i18n/i18n";
import type { SlashCommand } from "./commands";
import "./strings";

export type SlashCommandMenuProps = {
  items: SlashCommand[];
  onChoose: (command: string) => void;
  /** The list's id; each row's is the id, "-" and its index, for the text area to point at. */
  id?: string;
  /** The row the arrow keys have reached, or -1. */
  activeIndex?: number;
};

export function SlashCommandMenu({ items, onChoose, id, activeIndex = -1 }: SlashCommandMenuProps) {
  if (items.length === 0) return null;
  return (
    <div className="slash-menu" role="listbox" id={id} aria-label={translate("composer.commands")} data-part="slash-menu">
      {items.map((item, index) => (
        <button
          key={item.command}
          id={id === undefined ? undefined : `${id}-${index}`}
          type="button"
          role="option"
          tabIndex={-1}
          aria-selected={index === activeIndex}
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
