// An image that opens into a full-window viewer with zoom and download. The viewer is a modal
// dialog: focus stays inside it while open, Escape closes it, and focus returns to the image.
import { Download, X, ZoomIn, ZoomOut } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import "./markdown.css";

export type ImageViewerProps = {
  src: string;
  alt?: string;
  /** The class that sizes the image where it stands in the page. */
  className?: string;
  onError?: () => void;
};

const MIN_ZOOM = 0.25;
const MAX_ZOOM = 3;
const STEP = 0.25;

function download(src: string, name: string) {
  const link = document.createElement("a");
  link.href = src;
  link.download = name || "image";
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/** The full-window view of an image with its zoom, for any picture the page has an address of. */
export function ImageOverlay({ src, alt, onClose }: { src: string; alt: string; onClose: () => void }) {
  const [zoom, setZoom] = useState(1);
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    closeButton.current?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab" || !dialog.current) return;
    // Keep Tab inside the dialog: wrap from the last control to the first and back.
    const controls = Array.from(dialog.current.querySelectorAll<HTMLButtonElement>("button"));
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !dialog.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !dialog.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      ref={dialog}
      className="image-viewer-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={alt || "Image"}
      onKeyDown={onKeyDown}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="image-viewer-buttons">
        <button type="button" title="Zoom out" aria-label="Zoom out" onClick={() => setZoom((z) => Math.max(MIN_ZOOM, z - STEP))}>
          <ZoomOut size={18} aria-hidden="true" />
        </button>
        <button type="button" title="Zoom in" aria-label="Zoom in" onClick={() => setZoom((z) => Math.min(MAX_ZOOM, z + STEP))}>
          <ZoomIn size={18} aria-hidden="true" />
        </button>
        <button type="button" title="Download" aria-label="Download" onClick={() => download(src, alt)}>
          <Download size={18} aria-hidden="true" />
        </button>
        <button ref={closeButton} type="button" title="Close" aria-label="Close" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </div>
      <img
        className="image-viewer-image"
        src={src}
        alt={alt}
        referrerPolicy="no-referrer"
        style={{ transform: `scale(${zoom})` }}
      />
      <div className="image-viewer-zoom" aria-live="polite">{`${Math.round(zoom * 100)}%`}</div>
    </div>,
    document.body,
  );
}

export function ImageViewer({ src, alt = "", className, onError }: ImageViewerProps) {
  const [open, setOpen] = useState(false);
  const image = useRef<HTMLImageElement>(null);
  const close = () => {
    setOpen(false);
    image.current?.focus();
  };
  return (
    <>
      <img
        ref={image}
        className={`image-viewer-thumb${className ? ` ${className}` : ""}`}
        src={src}
        alt={alt}
        referrerPolicy="no-referrer"
        role="button"
        tabIndex={0}
        onError={onError}
        onClick={() => setOpen(true)}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            setOpen(true);
          }
        }}
      />
      {open && <ImageOverlay src={src} alt={alt} onClose={close} />}
    </>
  );
}
