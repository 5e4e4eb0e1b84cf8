// Reads the cloud model's server-sent event stream. The body arrives in arbitrary chunks, so
// lines are assembled in a buffer; only complete "data: " lines are read, each holding one JSON
// event, which is mapped to the small vocabulary the conversation store applies. The reader is
// pure: it is fed decoded text and hands events to a callback.

export type CloudStreamEvent =
  | { type: "text_delta"; text: string }
  | { type: "thinking_delta"; text: string }
  | { type: "tool_use_start"; toolUseId: string; toolName?: string; toolInput?: unknown }
  | { type: "tool_result"; toolUseId: string; toolResult?: string; toolIsError?: boolean }
  | { type: "sandbox_image"; image: string }
  | { type: "ask_user"; question: string; options?: string[] }
  | { type: "message_start" }
  /** `unfinished`: the body ended without the service's own "message_stop" (see cloud-stream). */
  | { type: "message_stop"; unfinished?: true }
  | { type: "error"; error: string };

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null;

const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/**
 * Maps one service event; null for every event or block type the client does not use, and for
 * events whose needed fields do not have their type: a piece whose text is a number or missing
 * must not turn into the text "42" or "undefined" in the answer.
 */
export function mapServiceEvent(event: unknown): CloudStreamEvent | null {
  if (!isObject(event)) return null;
  switch (event.type) {
    case "content_block_delta": {
      const delta = isObject(event.delta) ? event.delta : {};
      const text = str(delta.type === "text_delta" ? delta.text : delta.type === "thinking_delta" ? delta.thinking : undefined);
      if (text === undefined || text === "") return null;
      return { type: delta.type as "text_delta" | "thinking_delta", text };
    }
    case "content_block_start": {
      const block = isObject(event.content_block) ? event.content_block : {};
      if (block.type !== "tool_use" || typeof block.id !== "string") return null;
      return { type: "tool_use_start", toolUseId: block.id, toolName: str(block.name), toolInput: block.input };
    }
    case "tool_result": {
      if (typeof event.tool_use_id !== "string") return null;
      const result = event.result;
      return {
        type: "tool_result",
        toolUseId: event.tool_use_id,
        toolResult:
          result === undefined || result === null || typeof result === "string" ? (result ?? undefined) : JSON.stringify(result),
        toolIsError: event.is_error === true,
      };
    }
    case "sandbox_image": {
      const image = str(event.image);
      return image ? { type: "sandbox_image", image } : null;
    }
    case "ask_user": {
      const question = str(event.question);
      if (!question) return null;
      const options = Array.isArray(event.options) ? event.options.filter((o): o is string => typeof o === "string") : undefined;
      return options ? { type: "ask_user", question, options } : { type: "ask_user", question };
    }
    case "message_start":
      return { type: "message_start" };
    case "message_stop":
      return { type: "message_stop" };
    case "error": {
      const message = isObject(event.error) ? event.error.message : undefined;
      return { type: "error", error: typeof message === "string" && message !== "" ? message : "unknown error" };
    }
    default:
      return null;
  }
}

const DELTA_PREFIX = '{"type":"content_block_delta","index":';
const TEXT_DELTA = ',"delta":{"type":"text_delta","text":';
const THINKING_DELTA = ',"delta":{"type":"thinking_delta","thinking":';

/**
 * Text and thinking pieces are almost every line of a stream, and building a whole object for
 * each is what dominates reading time. A line in exactly the service's layout is read by parsing
 * only its string value; any other shape (other key order, extra fields, odd numbers) yields
 * null and goes through the full parse, so both paths give the same event.
 */
function readDeltaFast(data: string): CloudStreamEvent | null {
  if (!data.startsWith(DELTA_PREFIX) || !data.endsWith("}}")) return null;
  const digits = DELTA_PREFIX.length;
  let i = digits;
  while (i < data.length && data.charCodeAt(i) >= 48 && data.charCodeAt(i) <= 57) i++;
  // JSON numbers have no leading zeros; such a line is left to the full parse to refuse.
  if (i === digits || (i - digits > 1 && data.charCodeAt(digits) === 48)) return null;
  let type: "text_delta" | "thinking_delta";
  let start: number;
  if (data.startsWith(TEXT_DELTA, i)) {
    type = "text_delta";
    start = i + TEXT_DELTA.length;
  } else if (data.startsWith(THINKING_DELTA, i)) {
    type = "thinking_delta";
    start = i + THINKING_DELTA.length;
  } else {
    return null;
  }
  if (data.charCodeAt(start) !== 34) return null;
  let value: unknown;
  try {
    // Succeeds only when everything between the key and the closing braces is one string.
    value = JSON.parse(data.slice(start, data.length - 2));
  } catch {
    return null;
  }
  return typeof value === "string" ? { type, text: value } : null;
}

export class CloudEventReader {
  private buffer = "";
  private stopped = false;
  private readonly emit: (event: CloudStreamEvent) => void;

  constructor(emit: (event: CloudStreamEvent) => void) {
    this.emit = emit;
  }

  /** Feeds decoded text; every line completed by it is read at once. */
  push(text: string): void {
    let end = text.indexOf("\n");
    if (end < 0) {
      this.buffer += text;
      return;
    }
    // Lines are cut straight out of the chunk; only the piece left over from the previous
    // chunk is joined, so a large chunk is never copied as a whole.
    this.readLine(this.buffer + text.slice(0, end));
    let start = end + 1;
    while ((end = text.indexOf("\n", start)) >= 0) {
      this.readLine(text.slice(start, end));
      start = end + 1;
    }
    this.buffer = text.slice(start);
  }

  /**
   * Called when the body has ended: the stream always finishes with exactly one "message_stop".
   * A last line without a line feed is not read, as it may be a torn event.
   */
  end(): void {
    this.buffer = "";
    this.stop();
  }

  private stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.emit({ type: "message_stop" });
  }

  private readLine(line: string): void {
    if (!line.startsWith("data: ")) return;
    const data = line.slice(6).trim();
    if (data === "" || data === "[DONE]") return;
    const delta = readDeltaFast(data);
    if (delta) {
      this.emit(delta);
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      return;
    }
    const event = mapServiceEvent(parsed);
    if (!event) return;
    if (event.type === "message_stop") this.stop();
    else this.emit(event);
  }
}
