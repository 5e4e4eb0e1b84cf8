// An image that an answer asks for, shown only as far as it is safe: inline raster data at once,
// an https address after the user's click (fetched through the host, since the page may show
// images only from the app, inline data and blobs), anything else as its alternative text.
import { ImageOff } from "lucide-react";
import { useEffect, useState } from "react";
import { classifyImageSource, fetchRemoteImage } from "./image-source";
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
  const [fetched, setFetched] = useState<string | null>(null);
  const remote = source.kind === "remote" ? source.src : null;

  useEffect(() => {
    if (!asked || remote === null) return;
    const abort = new AbortController();
    let address: string | null = null;
    fetchRemoteImage(remote, abort.signal).then(
      (blob) => {
        if (abort.signal.aborted) return URL.revokeObjectURL(blob);
        address = blob;
        setFetched(blob);
      },
      () => {
        if (!abort.signal.aborted) setFailed(true);
      },
    );
    return () => {
      abort.abort();
      if (address) URL.revokeObjectURL(address);
    };
  }, [asked, remote]);

  if (source.kind === "refused" || failed) return <AltText alt={alt} />;
  if (source.kind === "remote" && !asked) {
    return (
      <button type="button" className="answer-image-load" onClick={() => setAsked(true)}>
        {text("messages.loadImage", { host: source.host })}
      </button>
    );
  }
  const shown = source.kind === "remote" ? fetched : source.src;
  if (shown === null)
    return (
      <span className="answer-image-loading">{text("messages.loadingImage", { host: remote ? new URL(remote).host : "" })}</span>
    );
  return <ImageViewer src={shown} alt={alt} className={`answer-image answer-image-${variant}`} onError={() => setFailed(true)} />;
}
