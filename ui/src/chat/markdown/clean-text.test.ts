import { describe, expect, it } from "vitest";
import { cleanAssistantText } from "./clean-text";

const UUID = "3f0c9a52-7d1e-4b8e-9a61-0c2f5d7e8b14";

describe("cleanAssistantText", () => {
  it.each<[string, string, string]>([
    ["a closed task notification, across lines", "before <task-notification>\nx\n</task-notification> after", "before  after"],
    [
      "the shortest notification span",
      "a<task-notification>1</task-notification>b<task-notification>2</task-notification>c",
      "abc",
    ],
    ["an unclosed notification takes the rest", "kept <task-notification> lost\nlost", "kept"],
    ["a stray closing tag", "a </task-notification>b", "a b"],
    [
      "inner tags go, their text stays",
      "<task-id>7</task-id> <status>done</status> <summary>s</summary> <result>r</result>",
      "7 done s r",
    ],
    ["a parenthesised short id with the blank before it", "Done (a1b2c3d4).", "Done."],
    ["a parenthesised full id in upper case", "Task ( A1B2C3D4-0000-1111-2222-333344445555 ) ok", "Task ok"],
    ["an id ending a text", "Finished (deadbeef)", "Finished"],
    ["a bare full id", `agent ${UUID} ready`, "agent  ready"],
    ["a line of eight lower-case hex digits", "one\n\ndeadbeef\n\ntwo", "one\n\ntwo"],
    ["upper-case hex lines stay", "DEADBEEF", "DEADBEEF"],
    ["trimmed at both ends", "  \n text \n ", "text"],
    ["nothing left", "<task-notification>only</task-notification>", ""],
  ])("%s", (_name, input, expected) => {
    expect(cleanAssistantText(input)).toBe(expected);
  });

  it("leaves code fences exactly as written while cleaning the prose around them", () => {
    const fence = '```ts\nconst id = "' + UUID + '"; // (deadbeef)\ndeadbeef\n<task-notification>\n```';
    const input = `Run (a1b2c3d4) this:\n\n${fence}\n\nand ${UUID} here`;
    expect(cleanAssistantText(input)).toBe(`Run this:\n\n${fence}\n\nand  here`);
  });

  it("keeps an unclosed fence at the end unchanged, trailing text included", () => {
    const input = "Intro\n\n```\nabcdef12\n(abcdef12)   ";
    expect(cleanAssistantText(input)).toBe("Intro\n\n```\nabcdef12\n(abcdef12)   ");
  });

  it("never gives prose a fence's content, whatever marks the prose already holds", () => {
    // Every private-use character and U+0000, then what a placeholder scheme would write.
    let marks = "";
    for (let code = 0xe000; code <= 0xf8ff; code++) marks += String.fromCharCode(code);
    const prose = `${marks}\u0000 0 \u0000\u00000\u0000 \ue0000\ue000`;
    const fence = "```\nsecret\n```";
    const cleaned = cleanAssistantText(`${prose}\n${fence}\n${prose}`);
    expect(cleaned).toBe(`${prose}\n${fence}\n${prose}`);
    expect(cleaned.split("secret")).toHaveLength(2);
  });

  it("drops a fence that sits inside a notification, with the notification", () => {
    expect(cleanAssistantText("a <task-notification>\n```\ncode\n```\n</task-notification> b")).toBe("a  b");
  });
});

// The identifier rules written as plain global expressions: the cleaner finds the same matches
// faster, from the characters they must contain, and must remove exactly the same text.
function referenceClean(text: string): string {
  return text
    .replace(/\s*\(\s*[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){0,3}(?:-[0-9a-fA-F]{12})?\s*\)/g, "")
    .replace(/[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}/g, "")
    .replace(/^\s*[0-9a-f]{8}\s*$/gm, "")
    .trim();
}

describe("cleanAssistantText on random prose", () => {
  const PARTS = ["(", ")", " ", "\n", "-", "deadbeef", "DEADBEEF", "0123", "abcdef012345", "9", "x", "( ", " )", UUID, "-1234"];
  it("removes the same identifiers as the plain expressions", () => {
    let state = 7;
    const next = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let run = 0; run < 2000; run++) {
      let text = "";
      const parts = 1 + Math.floor(next() * 14);
      for (let i = 0; i < parts; i++) text += PARTS[Math.floor(next() * PARTS.length)];
      expect(cleanAssistantText(text), JSON.stringify(text)).toBe(referenceClean(text));
    }
  });
});
