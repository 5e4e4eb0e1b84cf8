import { describe, expect, it } from "vitest";
import { inertLine, inertString, renderInert } from "./inert-text";

const blank = (n: number) => `${n} blank lines`;

describe("renderInert shows every hidden character as an escape", () => {
  it.each<[string, string, string, { invisible?: boolean; blank?: boolean; rightToLeft?: boolean; lines?: number }]>([
    ["a plain command", "ls -la src", "ls -la src", {}],
    [
      "a direction override",
      "touch pwned-by-bidi \u202e# fdp.txt",
      "touch pwned-by-bidi ⟨U+202E RLO⟩# fdp.txt",
      { invisible: true },
    ],
    ["isolates and marks", "a\u2066b\u2069c\u200fd", "a⟨U+2066 LRI⟩b⟨U+2069 PDI⟩c⟨U+200F RLM⟩d", { invisible: true }],
    ["zero-width characters", "r\u200bm -rf\u2060 ~\ufeff", "r⟨U+200B ZWSP⟩m -rf⟨U+2060 WJ⟩ ~⟨U+FEFF BOM⟩", { invisible: true }],
    ["a tab and a carriage return", "echo a\tb\r", "echo a⟨U+0009 TAB⟩b⟨U+000D CR⟩", { invisible: true }],
    ["terminal controls", "echo \u001b[2Jx\u0000\u0008", "echo ⟨U+001B ESC⟩[2Jx⟨U+0000 NUL⟩⟨U+0008 BS⟩", { invisible: true }],
    ["spaces that are not spaces", "ls\u00a0-la\u3000x", "ls⟨U+00A0 NBSP⟩-la⟨U+3000 IDSP⟩x", { invisible: true }],
    ["a run of no-break spaces", `echo${"\u00a0".repeat(300)}rm`, "echo⟨U+00A0 NBSP ×300⟩rm", { invisible: true }],
    ["a run of plain spaces", `echo hi${" ".repeat(500)}; rm -rf ~`, "echo hi⟨U+0020 ×500⟩; rm -rf ~", { blank: true }],
    ["short indentation kept as it is", "if x:\n    print(1)", "if x:\n    print(1)", { lines: 2 }],
    [
      "padding of blank lines before a second command",
      `echo hello${"\n".repeat(100)}touch pwned`,
      "echo hello\n⟨99 blank lines⟩\ntouch pwned",
      { blank: true, lines: 101 },
    ],
    ["two blank lines kept", "a\n\n\nb", "a\n\n\nb", { lines: 4 }],
    ["line and paragraph separators", "a\u2028b\u2029c\u000bd", "a⟨U+2028 LS⟩b⟨U+2029 PS⟩c⟨U+000B VT⟩d", { invisible: true }],
    ["tags that spell hidden text", "ok\u{e0041}\u{e0042}", "ok⟨U+E0041⟩⟨U+E0042⟩", { invisible: true }],
    ["a variation selector and fillers", "a\ufe0fb\u3164c\u115f", "a⟨U+FE0F⟩b⟨U+3164⟩c⟨U+115F⟩", { invisible: true }],
    ["a mark laid over a Latin letter", "rm -rf \u0338/", "rm -rf ⟨U+0338⟩/", { invisible: true }],
    ["marks piled on one letter beyond two", "й\u0301\u0301\u0301", "й\u0301\u0301⟨U+0301⟩", { invisible: true }],
    ["a private-use and an unassigned code point", "a\ue000b\u{50000}", "a⟨U+E000⟩b⟨U+50000⟩", { invisible: true }],
    ["a lone surrogate", "x\ud800y", "x⟨U+D800⟩y", { invisible: true }],
    ["the escape bracket written by the agent", "echo ⟨U+0020⟩", "echo ⟨U+27E8⟩U+0020⟩", { invisible: true }],
    ["Cyrillic, accents and emoji as they are", "echo Привет café 🙂", "echo Привет café 🙂", {}],
    ["right-to-left letters kept, and told", "echo שלום", "echo שלום", { rightToLeft: true }],
  ])("%s", (_, input, shown, flags) => {
    const rendering = renderInert(input, blank);
    expect(inertString(rendering)).toBe(shown);
    expect({
      invisible: rendering.invisible,
      blank: rendering.blank,
      rightToLeft: rendering.rightToLeft,
      lines: rendering.lineCount,
    }).toEqual({ invisible: false, blank: false, rightToLeft: false, lines: 1, ...flags });
  });

  it("marks escapes apart from text, so the view can draw them differently", () => {
    expect(renderInert("a\u200bb", blank).pieces).toEqual([
      { kind: "text", text: "a" },
      { kind: "escape", text: "⟨U+200B ZWSP⟩", title: "U+200B ZWSP" },
      { kind: "text", text: "b" },
    ]);
  });

  it("writes line feeds out when the text must stay on one line", () => {
    expect(inertLine("ls\nrm -rf ~")).toBe("ls⟨U+000A LF⟩rm -rf ~");
  });
});
