// The rows every tab of the settings is made of: a label with its description and a control.
import { Select } from "../shared/controls/select";
import "./settings-screen.css";

export function RowText({ label, description }: { label: string; description: string }) {
  return (
    <div className="settings-row-text">
      <div className="settings-row-label">{label}</div>
      <div className="settings-row-desc">{description}</div>
    </div>
  );
}

export function SwitchRow(props: {
  label: string;
  description: string;
  on: boolean;
  onChange: (on: boolean) => void;
  name: string;
}) {
  return (
    <div className="settings-card settings-row" data-row={props.name}>
      <RowText label={props.label} description={props.description} />
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        aria-label={props.label}
        className="settings-switch"
        data-on={props.on}
        onClick={() => props.onChange(!props.on)}
      >
        <span className="settings-switch-knob" />
      </button>
    </div>
  );
}

export function ChoiceRow(props: {
  label: string;
  description: string;
  value: string;
  options: { value: string; label: string; disabled?: boolean }[];
  onChange: (value: string) => void;
  name: string;
}) {
  return (
    <div className="settings-card settings-row" data-row={props.name}>
      <RowText label={props.label} description={props.description} />
      <Select
        className="settings-select"
        label={props.label}
        value={props.value}
        options={props.options}
        onChange={props.onChange}
      />
    </div>
  );
}

export function TabHeading({ title, description }: { title: string; description: string }) {
  return (
    <header className="settings-tab-head">
      <h1 className="settings-tab-title">{title}</h1>
      <p className="settings-tab-desc">{description}</p>
    </header>
  );
}

// ---- Tabs ----
