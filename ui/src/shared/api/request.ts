// The one way the page talks to the service: a request with its time limit, the two kinds of
// failure (the service answered with an error, or could not be reached), and the JSON and
// multipart helpers every operation uses.
import { serviceOrigin } from "./config";

/**
 * A failure answered by the service. It carries the HTTP status so that a caller can tell a
 * refused token (401) from a service that is merely unwell; transport failures are
 * NetworkErrors and have no status.
 */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/**
 * The service could not be reached at all: no connection, a name that does not resolve, a
 * refused or reset socket, or no answer within the request's time limit. The message is the
 * transport's own ("Failed to fetch", "Load failed"), which differs between web engines and is
 * kept only for the console; screens tell the user by the type, never by that text.
 */
export class NetworkError extends Error {
  /** "timeout" when the request's own time limit ran out, "transport" otherwise. */
  readonly reason: "transport" | "timeout";
  constructor(message: string, reason: "transport" | "timeout", cause?: unknown) {
    super(message, { cause });
    this.name = "NetworkError";
    this.reason = reason;
  }
}

export function isNetworkError(error: unknown): error is NetworkError {
  return error instanceof NetworkError;
}

/**
 * fetch against the service, with transport failures turned into NetworkErrors. A request
 * that the caller itself aborted is passed on unchanged, because nothing failed then. With a
 * time limit, a request that has no answer when it runs out is aborted and reported as a
 * NetworkError of reason "timeout": a silent service is as unreachable as a refused socket.
 */
export async function serviceFetch(url: string, init: RequestInit = {}, timeoutMs?: number): Promise<Response> {
  const outer = init.signal ?? undefined;
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let signal = outer;
  if (timeoutMs !== undefined) {
    const controller = new AbortController();
    const abort = () => controller.abort(outer?.reason);
    if (outer?.aborted) abort();
    else outer?.addEventListener("abort", abort, { once: true });
    timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    signal = controller.signal;
  }
  try {
    return await fetch(url, { ...init, signal });
  } catch (failure) {
    if (timedOut) throw new NetworkError(`No answer within ${timeoutMs} ms`, "timeout", failure);
    if (outer?.aborted) throw failure;
    const message = failure instanceof Error && failure.message ? failure.message : String(failure);
    throw new NetworkError(message, "transport", failure);
  } finally {
    clearTimeout(timer);
  }
}

export type ApiRequestOptions = {
  method?: string;
  /** Already serialised JSON text. */
  body?: string;
  /** The user token, sent as a bearer token. */
  token?: string | null;
  headers?: Record<string, string>;
  /** A time limit for the answer's headers; none unless a caller that must not hang gives one. */
  timeoutMs?: number;
};

/**
 * Sends one request to the service and yields the parsed JSON answer. A non-2xx status fails
 * with the answer's `error` text, or "HTTP <status>" when the answer has none. A 2xx answer
 * that is not JSON also fails, even for operations whose result is dropped, because the
 * service always answers JSON and anything else means something went wrong on the way.
 */
export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  if (options.token) headers["Authorization"] = `Bearer ${options.token}`;

  // No retry: callers that poll or retry do their own pacing.
  const response = await serviceFetch(
    serviceOrigin() + path,
    { method: options.method ?? "GET", body: options.body, headers },
    options.timeoutMs,
  );

  if (!response.ok) {
    const fallback = `HTTP ${response.status}`;
    let message = fallback;
    try {
      const parsed: unknown = await response.json();
      const error = (parsed as { error?: unknown } | null)?.error;
      if (typeof error === "string" && error !== "") message = error;
    } catch {
      // An answer that is not JSON (an HTML error page from a proxy, say) keeps the fallback.
    }
    throw new ApiError(message, response.status);
  }
  return (await response.json()) as T;
}

/** The failure a non-2xx answer stands for, read the same way as apiRequest reads it. */
async function answerFailure(response: Response): Promise<ApiError> {
  let message = `HTTP ${response.status}`;
  try {
    const parsed: unknown = await response.json();
    const error = (parsed as { error?: unknown } | null)?.error;
    if (typeof error === "string" && error !== "") message = error;
  } catch {
    // Not JSON: the status alone tells the failure.
  }
  return new ApiError(message, response.status);
}

/**
 * Sends a multipart form (a file upload) to the service and yields the parsed JSON answer,
 * failing as apiRequest does. The browser writes the Content-Type with its boundary itself, so
 * none is set here.
 */
export async function apiMultipart<T = unknown>(
  path: string,
  form: FormData,
  options: { token?: string | null; signal?: AbortSignal } = {},
): Promise<T> {
  const headers: Record<string, string> = {};
  if (options.token) headers["Authorization"] = `Bearer ${options.token}`;
  const response = await serviceFetch(serviceOrigin() + path, { method: "POST", body: form, headers, signal: options.signal });
  if (!response.ok) throw await answerFailure(response);
  return (await response.json()) as T;
}

/**
 * True when the service itself refused the token, as opposed to being unreachable or failing.
 * Only a 401 says that: a 403 also comes from proxies and firewalls between this computer and
 * the service, and treating it as a refusal would sign the user out over a network fault.
 */
export function isAuthRefusal(error: unknown): boolean {
  return error instanceof ApiError && error.status === 401;
}
