// What an answer may show as an image. Model output is untrusted, and an image address is a
// known way to carry conversation text to a third party: the browser fetches it the moment the
// element exists. So only inline raster data is shown at once; an https image waits until the
// user asks for it; every other address is shown as its alternative text.

export type ImageSource = { kind: "inline"; src: string } | { kind: "remote"; src: string; host: string } | { kind: "refused" };

const RASTER_DATA = /^data:image\/(?:png|jpeg|jpg|gif|webp)(?:;[^,]*)?,/i;

export function classifyImageSource(src: unknown): ImageSource {
  if (typeof src !== "string") return { kind: "refused" };
  const trimmed = src.trim();
  // SVG data is refused too: it is a document format and not needed for pictures of answers.
  if (RASTER_DATA.test(trimmed)) return { kind: "inline", src: trimmed };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { kind: "refused" };
  }
  if (url.protocol === "https:" && url.host !== "") return { kind: "remote", src: url.href, host: url.host };
  return { kind: "refused" };
}
