// Each message draws inside its own error boundary: a message whose stored fields defeat the
// renderer shows its raw text instead of taking the whole column down with it.
import { Component, type ReactNode } from "react";
import { text } from "../markdown/strings";

type Props = { raw: () => string; resetKey?: unknown; children: ReactNode };
type State = { failed: boolean; resetKey?: unknown };

export class MessageBoundary extends Component<Props, State> {
  state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  // New content gets a new chance: a streamed message that failed on one piece may draw on the next.
  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { failed: false, resetKey: props.resetKey } : null;
  }

  render() {
    if (!this.state.failed) return this.props.children;
    let raw: string;
    try {
      raw = this.props.raw();
    } catch {
      raw = "";
    }
    return (
      <div className="message-fallback" data-render-failed="true">
        <div className="message-fallback-note">{text("messages.renderFailed")}</div>
        <pre className="message-fallback-text">{raw}</pre>
      </div>
    );
  }
}
