// The conversation written as JSON for a saved file, with every field of every message, and the
// reader that loads such a file again. A file on disk is outside input: the reader checks every
// field's type and refuses the whole file with the first fault it finds, instead of loading a
// conversation the views would trip over.
import type {
  AgentBlock,
  AskUserBlock,
  Attachment,
  ChatMessage,
  InterruptReason,
  MessageBlock,
  ToolUseBlock,
} from "../../conversation/types";

export const EXPORT_FORMAT = "velkari-conversation";
export const EXPORT_VERSION = 1;

export function conversationJson(messages: readonly ChatMessage[]): string {
  // Dates become ISO strings through their toJSON; the reader turns them back.
  return `${JSON.stringify({ format: EXPORT_FORMAT, version: EXPORT_VERSION, messages }, null, 2)}\n`;
}

export type ParsedConversation = { ok: true; messages: ChatMessage[] } | { ok: false; error: string };

class Fault extends Error {}

type Obj = Record<string, unknown>;

function obj(value: unknown, where: string): Obj {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Fault(`${where} is not an object`);
  return value as Obj;
}

function str(o: Obj, key: string, where: string): string {
  const v = o[key];
  if (typeof v !== "string") throw new Fault(`${where}.${key} is not a string`);
  return v;
}

function optStr(o: Obj, key: string, where: string): string | undefined {
  return o[key] === undefined ? undefined : str(o, key, where);
}

function num(o: Obj, key: string, where: string): number {
  const v = o[key];
  if (typeof v !== "number" || !Number.isFinite(v)) throw new Fault(`${where}.${key} is not a number`);
  return v;
}

function oneOf<T extends string>(o: Obj, key: string, allowed: readonly T[], where: string): T {
  const v = o[key];
  if (typeof v !== "string" || !(allowed as readonly string[]).includes(v)) {
    throw new Fault(`${where}.${key} is not one of ${allowed.join(", ")}`);
  }
  return v as T;
}

function arr(o: Obj, key: string, where: string): unknown[] {
  const v = o[key];
  if (!Array.isArray(v)) throw new Fault(`${where}.${key} is not a list`);
  return v;
}

function date(o: Obj, key: string, where: string): Date {
  const d = new Date(str(o, key, where));
  if (Number.isNaN(d.getTime())) throw new Fault(`${where}.${key} is not a date`);
  return d;
}

/** Copies the optional fields that are present, so a loaded message has no keys the saved one lacked. */
function withOptional<T extends object>(base: T, extra: Partial<T>): T {
  for (const [k, v] of Object.entries(extra)) if (v !== undefined) (base as Obj)[k] = v;
  return base;
}

function toolUse(value: unknown, where: string): ToolUseBlock {
  const o = obj(value, where);
  if (o.type !== "tool_use") throw new Fault(`${where}.type is not tool_use`);
  return withOptional<ToolUseBlock>(
    {
      type: "tool_use",
      toolUseId: str(o, "toolUseId", where),
      name: str(o, "name", where),
      input: o.input,
      status: oneOf(o, "status", ["running", "success", "error"], where),
      startedAt: num(o, "startedAt", where),
    },
    {
      result: optStr(o, "result", where),
      durationMs: o.durationMs === undefined ? undefined : num(o, "durationMs", where),
    },
  );
}

function block(value: unknown, where: string): MessageBlock {
  const o = obj(value, where);
  switch (o.type) {
    case "text":
      return { type: "text", text: str(o, "text", where) };
    case "thinking":
      return { type: "thinking", thinking: str(o, "thinking", where), startedAt: num(o, "startedAt", where) };
    case "tool_use":
      return toolUse(o, where);
    case "image":
      return { type: "image", imageUrl: str(o, "imageUrl", where) };
    case "ask_user": {
      const options =
        o.options === undefined
          ? undefined
          : arr(o, "options", where).map((v, i) => {
              if (typeof v !== "string") throw new Fault(`${where}.options[${i}] is not a string`);
              return v;
            });
      return withOptional<AskUserBlock>({ type: "ask_user", question: str(o, "question", where) }, { options });
    }
    case "agent": {
      if (o.background !== undefined && typeof o.background !== "boolean")
        throw new Fault(`${where}.background is not true or false`);
      return withOptional<AgentBlock>(
        {
          type: "agent",
          agentId: str(o, "agentId", where),
          agentType: str(o, "agentType", where),
          description: str(o, "description", where),
          agentStatus: oneOf(o, "agentStatus", ["running", "completed", "failed", "cancelled"], where),
          agentDurationMs: num(o, "agentDurationMs", where),
          agentToolUseCount: num(o, "agentToolUseCount", where),
          childBlocks: arr(o, "childBlocks", where).map((c, i) => toolUse(c, `${where}.childBlocks[${i}]`)),
          startedAt: num(o, "startedAt", where),
        },
        { background: o.background as boolean | undefined, agentText: optStr(o, "agentText", where) },
      );
    }
    default:
      throw new Fault(`${where}.type is not a known block kind`);
  }
}

function attachment(value: unknown, where: string): Attachment {
  const o = obj(value, where);
  return withOptional<Attachment>(
    {
      name: str(o, "name", where),
      type: oneOf(o, "type", ["image", "text", "other"], where),
      mimeType: str(o, "mimeType", where),
    },
    { base64: optStr(o, "base64", where), textContent: optStr(o, "textContent", where) },
  );
}

function message(value: unknown, where: string): ChatMessage {
  const o = obj(value, where);
  const role = oneOf(o, "role", ["user", "assistant"], where);
  return withOptional<ChatMessage>(
    { id: str(o, "id", where), role, createdAt: date(o, "createdAt", where) },
    {
      text: optStr(o, "text", where),
      attachments:
        o.attachments === undefined
          ? undefined
          : arr(o, "attachments", where).map((a, i) => attachment(a, `${where}.attachments[${i}]`)),
      blocks: o.blocks === undefined ? undefined : arr(o, "blocks", where).map((b, i) => block(b, `${where}.blocks[${i}]`)),
      completedAt: o.completedAt === undefined ? undefined : date(o, "completedAt", where),
      interrupted:
        o.interrupted === undefined
          ? undefined
          : oneOf<InterruptReason>(o, "interrupted", ["connection", "daemon", "error", "stopped"], where),
      delivery: o.delivery === undefined ? undefined : oneOf<"failed">(o, "delivery", ["failed"], where),
      clientId: optStr(o, "clientId", where),
    },
  );
}

/** Loads a file written by `conversationJson`, or says what is wrong with it. */
export function parseConversationJson(text: string): ParsedConversation {
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch {
    return { ok: false, error: "the file is not JSON" };
  }
  try {
    const o = obj(root, "the file");
    if (o.format !== EXPORT_FORMAT) throw new Fault("the file is not a saved conversation");
    if (o.version !== EXPORT_VERSION) throw new Fault(`the file's version ${String(o.version)} is not supported`);
    return { ok: true, messages: arr(o, "messages", "the file").map((m, i) => message(m, `messages[${i}]`)) };
  } catch (error) {
    if (error instanceof Fault) return { ok: false, error: error.message };
    throw error;
  }
}
