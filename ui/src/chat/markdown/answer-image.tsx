// An image that an answer asks for, shown only as far as it is safe: inline raster data at once,
// an https address after the user's click, anything else as its alternative text.
import { ImageOff } from "lucide-react";
import { useState } from "react";
import { classifyImageSource } from "./image-source";
import { ImageViewer } from "./image-viewer";
import { text } from "./strings";

export type AnswerImageProps = {
  src: unknown;
  alt: string;
  /** "block": a line of its own; "inline": inside text; "generated": an image block of the model. */
  variant: "block" | "inline" | "generated";
};

function AltText({ alt }: { alt: string }) {
  return (
    <span className="answer-image-alt" title={text("messages.imageBlocked")}>
      <ImageOff size={12} aria-hidden="true" />
      {alt || text("messages.imageBlocked")}
    </span>
  );
}

export function AnswerImage({ src, alt, variant }: AnswerImageProps) {
  const source = classifyImageSource(src);
  const [asked, setAsked] = useState(false);
  const [failed, setFailed] = useState(false);

  if (source.kind === "refused" || failed) return <AltText alt={alt} />;
  if (source.kind === "remote" && !asked) {
    return (
      <button type="button" className="answer-image-load" onClick={() => setAsked(true)}>
        {text("messages.loadImage", { host: source.host })}
      </button>
    );
  }
  return (
    <ImageViewer src={source.src} alt={alt} className={`answer-image answer-image-${variant}`} onError={() => setFailed(true)} />
  );
}
