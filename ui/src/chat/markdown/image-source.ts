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

/** The app's own path through which the host fetches an image the user asked for. */
export const REMOTE_IMAGE_PATH = "/remote-image";
export const REMOTE_IMAGE_HEADER = "X-Velkari-Remote-Image";

/**
 * Fetches an https image the user asked to see, through the host: the page's policy lets
 * images come only from the app itself, so the picture arrives as the app's own answer and is
 * shown from a blob address. The header is what a script can send and markup cannot, so the
 * host knows the page's code asked. Resolves to the blob address, which the caller revokes.
 */
export async function fetchRemoteImage(src: string, signal?: AbortSignal): Promise<string> {
  const response = await fetch(`${REMOTE_IMAGE_PATH}?src=${encodeURIComponent(src)}`, {
    headers: { [REMOTE_IMAGE_HEADER]: "1" },
    signal,
  });
  const type = response.headers.get("Content-Type") ?? "";
  if (!response.ok || !RASTER_DATA.test(`data:${type},`)) throw new Error(`The image could not be loaded (${response.status})`);
  return URL.createObjectURL(await response.blob());
}
