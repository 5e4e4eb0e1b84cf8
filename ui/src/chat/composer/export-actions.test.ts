import { afterEach, describe, expect, it } from "vitest";
import type { ChatMessage } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { saveConversation, type ExportDeps } from "./export-actions";
import "./strings";

const messages: ChatMessage[] = [
  { id: "u", role: "user", text: "Hi", createdAt: new Date(0) },
  { id: "a", role: "assistant", blocks: [{ type: "text", text: "Hello" }], createdAt: new Date(1) },
];
const markdown = "## User\n\nHi\n\n## Assistant\n\nHello\n";

type World = { host: boolean; dialog?: string | null; dialogFails?: string; writeFails?: string; copyWorks?: boolean };

/** Runs one save against a stand-in host and clipboard, and answers what the user saw and what was written. */
async function save(world: World, list: readonly ChatMessage[] = messages) {
  const notices: [string, string][] = [];
  const written: [string, string][] = [];
  const copied: string[] = [];
  const deps: ExportDeps = {
    hasHost: () => world.host,
    host: {
      saveDialog: async () => {
        // The bridge rejects with the host's text as an Error's message.
        if (world.dialogFails) throw new Error(world.dialogFails);
        return world.dialog ?? null;
      },
      writeTextFile: async (path, text) => {
        if (world.writeFails) throw new Error(world.writeFails);
        written.push([path, text]);
      },
    },
    copy: async (text) => {
      copied.push(text);
      return world.copyWorks ?? true;
    },
  };
  await saveConversation(list, (text, tone) => notices.push([tone, text]), deps);
  return { notices, written, copied };
}

afterEach(() => useLanguageStore.getState().setLang("ru"));

describe("saving the conversation from the chat", () => {
  it.each<[string, World, { notices: [string, string][]; written: number; copied: number }]>([
    [
      "a chosen file is written and named",
      { host: true, dialog: "/home/ada/notes/chat.md" },
      { notices: [["info", "Chat saved: chat.md"]], written: 1, copied: 0 },
    ],
    [
      "a Windows path is named by its last part",
      { host: true, dialog: "C:\\Users\\ada\\chat.json" },
      { notices: [["info", "Chat saved: chat.json"]], written: 1, copied: 0 },
    ],
    ["a cancelled dialog says nothing", { host: true, dialog: null }, { notices: [], written: 0, copied: 0 }],
    [
      "a refused write is told with the host's reason",
      { host: true, dialog: "/ro/chat.md", writeFails: "Failed to write /ro/chat.md: Permission denied" },
      { notices: [["error", "Couldn't save the chat: Failed to write /ro/chat.md: Permission denied"]], written: 0, copied: 0 },
    ],
    [
      "without the desktop host the chat goes to the clipboard, and the notice says so",
      { host: false },
      {
        notices: [["info", "There is no save dialog here, so the chat was copied to the clipboard as Markdown."]],
        written: 0,
        copied: 1,
      },
    ],
    [
      "a host that calls the save dialog an unknown command is treated as having none",
      { host: true, dialogFails: "Unknown command: facility:save_dialog" },
      {
        notices: [["info", "There is no save dialog here, so the chat was copied to the clipboard as Markdown."]],
        written: 0,
        copied: 1,
      },
    ],
    [
      "a host built before the save dialog, which refuses it as outside its permission set, is treated as having none",
      { host: true, dialogFails: "Not allowed by the permission set: `save_dialog`" },
      {
        notices: [["info", "There is no save dialog here, so the chat was copied to the clipboard as Markdown."]],
        written: 0,
        copied: 1,
      },
    ],
    [
      "a save dialog that fails to open is told as a failure, not hidden behind the clipboard",
      { host: true, dialogFails: "The save dialog could not be opened" },
      { notices: [["error", "Couldn't save the chat: The save dialog could not be opened"]], written: 0, copied: 0 },
    ],
    [
      "a host that knows no file writing after the dialog answered is a failure, not a missing dialog",
      { host: true, dialog: "/home/ada/chat.md", writeFails: "Unknown command `write_text_file`" },
      { notices: [["error", "Couldn't save the chat: Unknown command `write_text_file`"]], written: 0, copied: 0 },
    ],
    [
      "without the host and with a refused clipboard the failure is told",
      { host: false, copyWorks: false },
      { notices: [["error", "Couldn't copy the chat to the clipboard."]], written: 0, copied: 1 },
    ],
  ])("%s", async (_name, world, expected) => {
    useLanguageStore.getState().setLang("en");
    const outcome = await save(world);
    expect(outcome.notices).toEqual(expected.notices);
    expect(outcome.written.length).toBe(expected.written);
    expect(outcome.copied.length).toBe(expected.copied);
    for (const [, text] of outcome.written) expect(text.length).toBeGreaterThan(0);
    for (const text of outcome.copied) expect(text).toBe(markdown);
  });

  it("asks no dialog for an empty conversation, and says so in Russian", async () => {
    const outcome = await save({ host: true, dialog: "/x.md" }, []);
    expect(outcome).toEqual({ notices: [["info", "В чате пока нечего экспортировать."]], written: [], copied: [] });
  });
});
