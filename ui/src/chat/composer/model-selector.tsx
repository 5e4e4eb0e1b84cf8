// The pickers under the composer: visible thinking (Chat mode, models that think), the effort
// level (Code mode) and the model.
import { Brain, ChevronDown, Zap } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { translate, translateWith } from "../../shared/i18n/i18n";
import { EFFORTS, MODELS, effortRow, modelRow, storedEffort } from "./commands";
import { storeActions } from "./store-actions";
import { useMenuFocus } from "../../shared/controls/roving-focus";
import { useDismiss } from "./use-dismiss";
import "./strings";

export function EffortSelector() {
  const effort = useConversationStore((s) => s.currentEffort);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);
  const menu = useMenuFocus(open, list, trigger, close);
  const current = effortRow(effort);
  return (
    <div className="picker" ref={root}>
      <button
        ref={trigger}
        type="button"
        className="picker-button effort-button"
        title={translateWith("composer.effortTitle", { description: translate(current.description) })}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span className="effort-word">{translate("composer.effort")}</span>
        <span>{translate(current.label)}</span>
      </button>
      {open && (
        <div
          className="picker-list effort-list"
          role="listbox"
          aria-label={translate("composer.effortList")}
          ref={list}
          onKeyDown={menu.onKeyDown}
        >
          {EFFORTS.map((row) => (
            <button
              key={row.id}
              type="button"
              role="option"
              aria-selected={row.id === current.id}
              className="picker-row effort-row"
              onClick={() => {
                storeActions.setEffort(storedEffort(row.id));
                setOpen(false);
              }}
            >
              <span>{translate(row.label)}</span>
              <span className="picker-description">{translate(row.description)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export type ModelSelectorProps = {
  /** The model list is opened from outside too (the "/model" command). */
  listOpen: boolean;
  onListOpenChange: (open: boolean) => void;
};

export function ModelSelector({ listOpen, onListOpenChange }: ModelSelectorProps) {
  const mode = useConversationStore((s) => s.mode);
  const selectedModel = useConversationStore((s) => s.selectedModel);
  const thinking = useConversationStore((s) => s.thinkingEnabled);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => onListOpenChange(false), [onListOpenChange]);
  useDismiss(listOpen, root, close);
  const menu = useMenuFocus(listOpen, list, trigger, close);
  const current = modelRow(selectedModel);
  return (
    <div className="model-selector" data-part="model-selector">
      {current.thinking && mode === "chat" && (
        <button
          type="button"
          className="thinking-switch"
          role="switch"
          aria-checked={thinking}
          title={translate(thinking ? "composer.thinkingOn" : "composer.thinkingOff")}
          aria-label={translate(thinking ? "composer.thinkingOn" : "composer.thinkingOff")}
          onClick={() => useConversationStore.getState().setThinking(!thinking)}
        >
          {/* Icons rather than emoji: a system without a colour emoji font draws empty boxes. */}
          <Zap size={12} className="thinking-icon" aria-hidden="true" />
          <span className="thinking-track" data-on={thinking ? "true" : undefined}>
            <span className="thinking-knob" />
          </span>
          <Brain size={12} className="thinking-icon" aria-hidden="true" />
        </button>
      )}
      {mode === "code" && <EffortSelector />}
      <div className="picker" ref={root}>
        <button
          ref={trigger}
          type="button"
          className="picker-button model-button"
          aria-haspopup="listbox"
          aria-expanded={listOpen}
          onClick={() => onListOpenChange(!listOpen)}
        >
          <span>{current.label}</span>
          <ChevronDown size={12} aria-hidden="true" />
        </button>
        {listOpen && (
          <div
            className="picker-list model-list"
            role="listbox"
            aria-label={translate("composer.model")}
            ref={list}
            onKeyDown={menu.onKeyDown}
          >
            {MODELS.map((row) => (
              <button
                key={row.id}
                type="button"
                role="option"
                aria-selected={row.id === current.id}
                className="picker-row model-row"
                onClick={() => {
                  useConversationStore.getState().setModel(row.id);
                  onListOpenChange(false);
                }}
              >
                <span className="model-row-main">
                  <span className="model-row-label">
                    {row.label}
                    {row.thinking && (
                      <Brain size={11} className="model-row-thinking" aria-label={translate("composer.thinkingModel")} />
                    )}
                  </span>
                  <span className="picker-description">{translate(row.description)}</span>
                </span>
                {row.id === current.id && (
                  <span className="model-row-selected" aria-hidden="true">
                    ●
                  </span>
                )}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
