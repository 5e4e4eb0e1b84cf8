// An image that opens into a full-window viewer with zoom and download. The viewer is a modal
// dialog: focus stays inside it while open, Escape closes it, and focus returns to the image.
import { Download, X, ZoomIn, ZoomOut } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import { createPortal } from "react-dom";
import { text } from "./strings";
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
  // A picture zoomed past the window is dragged to show its other parts; the offset is in
  // window pixels and goes back to the centre once the picture fits again.
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; panX: number; panY: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    closeButton.current?.focus();
  }, []);

  const zoomBy = (steps: number) =>
    setZoom((z) => {
      const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z + steps * STEP));
      if (next <= 1) setPan({ x: 0, y: 0 });
      return next;
    });

  const onPointerDown = (event: PointerEvent<HTMLImageElement>) => {
    if (zoom <= 1 || event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, panX: pan.x, panY: pan.y };
    setDragging(true);
  };
  const onPointerMove = (event: PointerEvent<HTMLImageElement>) => {
    const start = drag.current;
    if (!start) return;
    setPan({ x: start.panX + event.clientX - start.x, y: start.panY + event.clientY - start.y });
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  // The wheel zooms, a step per notch, as picture viewers do; the page behind does not scroll.
  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (event.deltaY === 0) return;
    zoomBy(event.deltaY < 0 ? 1 : -1);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key === "+" || event.key === "=" || event.key === "-") {
      event.preventDefault();
      zoomBy(event.key === "-" ? -1 : 1);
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
      aria-label={alt || text("messages.image")}
      onKeyDown={onKeyDown}
      onWheel={onWheel}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="image-viewer-buttons">
        <button type="button" title={text("messages.zoomOut")} aria-label={text("messages.zoomOut")} onClick={() => zoomBy(-1)}>
          <ZoomOut size={18} aria-hidden="true" />
        </button>
        <button type="button" title={text("messages.zoomIn")} aria-label={text("messages.zoomIn")} onClick={() => zoomBy(1)}>
          <ZoomIn size={18} aria-hidden="true" />
        </button>
        <button
          type="button"
          title={text("messages.download")}
          aria-label={text("messages.download")}
          onClick={() => download(src, alt)}
        >
          <Download size={18} aria-hidden="true" />
        </button>
        <button
          ref={closeButton}
          type="button"
          title={text("messages.close")}
          aria-label={text("messages.close")}
          onClick={onClose}
        >
          <X size={18} aria-hidden="true" />
        </button>
      </div>
      <img
        className="image-viewer-image"
        src={src}
        alt={alt}
        referrerPolicy="no-referrer"
        draggable={false}
        data-dragging={dragging ? "true" : undefined}
        data-pannable={zoom > 1 ? "true" : undefined}
        style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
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
