// The fault proxy's reader of HTTP requests on the client's side of a link: it finds each
// request head and steps over a body of its Content-Length, so that the proxy can see every
// request and fail the one a test asks for. A link that upgrades to a WebSocket, or sends a body
// this reader does not measure (chunked), is passed on raw from then on.

/** "head": collecting a request head; "body": passing on this many body bytes; "raw": no longer read. */
export type HttpReading = { state: "head"; buffer: Buffer } | { state: "body"; remaining: number } | { state: "raw" };

/** Which requests a failure applies to: the method (any when absent) and the path without its query. */
export type RequestMatch = { method?: string; path: string | RegExp };

export type SeenRequest = { method: string; path: string; failedWith?: number };

const HEAD_END = Buffer.from("\r\n\r\n");
/** A head longer than this is not a request this reader understands; the link goes raw. */
const MAX_HEAD = 64 * 1024;

export function matches(match: RequestMatch, method: string, path: string): boolean {
  if (match.method !== undefined && match.method.toUpperCase() !== method) return false;
  return typeof match.path === "string" ? match.path === path : match.path.test(path);
}

/**
 * Reads the client's bytes as HTTP requests and returns what may be passed on. `admit` is asked
 * about every request head as it is found; when it refuses one, nothing from that head on is
 * passed on, since the proxy has answered the request itself and closed the link.
 */
export function readRequests(
  link: { http: HttpReading },
  chunk: Buffer,
  admit: (method: string, path: string) => boolean,
): Buffer[] {
  const out: Buffer[] = [];
  let rest = chunk;
  while (rest.length > 0) {
    const reading = link.http;
    if (reading.state === "raw") {
      out.push(rest);
      break;
    }
    if (reading.state === "body") {
      const take = Math.min(reading.remaining, rest.length);
      out.push(rest.subarray(0, take));
      rest = rest.subarray(take);
      reading.remaining -= take;
      if (reading.remaining === 0) link.http = { state: "head", buffer: Buffer.alloc(0) };
      continue;
    }
    const buffer = Buffer.concat([reading.buffer, rest]);
    const end = buffer.indexOf(HEAD_END);
    if (end < 0) {
      if (buffer.length > MAX_HEAD) {
        link.http = { state: "raw" };
        out.push(buffer);
      } else {
        link.http = { state: "head", buffer };
      }
      break;
    }
    const head = buffer.subarray(0, end + HEAD_END.length);
    rest = buffer.subarray(end + HEAD_END.length);
    const [requestLine, ...headerLines] = head.toString("latin1").split("\r\n");
    const [method = "", target = ""] = requestLine.split(" ");
    const path = target.split("?")[0];
    const headers = new Map<string, string>();
    for (const line of headerLines) {
      const colon = line.indexOf(":");
      if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
    }
    if (!admit(method, path)) return out;
    out.push(head);
    const length = Number(headers.get("content-length") ?? "0");
    if (headers.has("upgrade") || headers.has("transfer-encoding") || !Number.isFinite(length)) {
      link.http = { state: "raw" };
    } else if (length > 0) {
      link.http = { state: "body", remaining: length };
    } else {
      link.http = { state: "head", buffer: Buffer.alloc(0) };
    }
  }
  return out;
}
