// The card a diagram shows while its code or its drawing is not ready yet.
import "./diagrams.css";

export function DiagramPlaceholder({ text, tone }: { text: string; tone: "amber" | "blue" }) {
  return (
    <div className="diagram-placeholder" role="status">
      <span className={`diagram-dot diagram-dot-${tone}`} aria-hidden="true" />
      {text}
    </div>
  );
}
