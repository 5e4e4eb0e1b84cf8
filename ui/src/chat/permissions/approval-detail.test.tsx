// A request's detail in the bar: the command box and what a write or an edit would put in the file.
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { changePreview } from "./permission-text";
import { barView, inEnglish, request } from "./permission-bar-harness";

inEnglish();

describe("ApprovalDetail", () => {
  const bar = barView();
  const { draw } = bar;

  describe("the command box", () => {
    beforeEach(() => useLanguageStore.getState().setLang("en"));
    afterEach(() => useLanguageStore.getState().setLang("ru"));

    it("draws hidden characters as marked escapes under a warning, with the number of lines", () => {
      const command = `echo hello${"\n".repeat(100)}touch pwned\u200b`;
      const { container } = draw([request("r1", "bash", { command })]);
      const detail = screen.getByTestId("permission-detail");
      expect(detail.textContent).toBe("echo hello\n⟨99 blank lines⟩\ntouch pwned⟨U+200B ZWSP⟩");
      expect([...detail.querySelectorAll(".permission-escape")].map((e) => e.textContent)).toEqual([
        "⟨99 blank lines⟩",
        "⟨U+200B ZWSP⟩",
      ]);
      expect(screen.getByTestId("permission-lines").textContent).toBe("101 lines");
      expect([...container.querySelectorAll(".permission-warning")].map((w) => w.textContent)).toEqual([
        "Contains invisible or control characters, shown as ⟨U+…⟩",
        "Contains long runs of blank space, shown shortened as ⟨…⟩",
      ]);
    });

    it("writes a command of very many hidden characters as one text, still escaped", () => {
      const command = `echo ${"a\u200b".repeat(5000)}`;
      draw([request("r1", "bash", { command })]);
      const detail = screen.getByTestId("permission-detail");
      expect(detail.childNodes).toHaveLength(1);
      expect(detail.textContent).toBe(`echo ${"a⟨U+200B ZWSP⟩".repeat(5000)}`);
    });

    it("counts lines in Russian with the plural forms", () => {
      useLanguageStore.getState().setLang("ru");
      const lines = (n: number) => {
        cleanup();
        draw([request("r1", "bash", { command: Array.from({ length: n }, (_, i) => `echo ${i}`).join("\n") })]);
        return screen.getByTestId("permission-lines").textContent;
      };
      expect([1, 3, 5, 11, 21, 22].map(lines)).toEqual(["1 строка", "3 строки", "5 строк", "11 строк", "21 строка", "22 строки"]);
    });

    describe("when the command is taller than its box", () => {
      let scrollTop = 0;
      const restore: (() => void)[] = [];
      const fake = (name: "scrollHeight" | "clientHeight" | "scrollTop", get: () => number) => {
        const spy = vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(get);
        restore.push(() => spy.mockRestore());
      };
      beforeEach(() => {
        scrollTop = 0;
        fake("scrollHeight", function (this: HTMLElement) {
          return this.classList.contains("permission-box") ? 1830 : 0;
        });
        fake("clientHeight", function (this: HTMLElement) {
          return this.classList.contains("permission-box") ? 240 : 0;
        });
        fake("scrollTop", function (this: HTMLElement) {
          return this.classList.contains("permission-box") ? scrollTop : 0;
        });
      });
      afterEach(() => restore.splice(0).forEach((undo) => undo()));

      const scrollTo = (box: Element, top: number) => {
        scrollTop = top;
        fireEvent.scroll(box);
      };

      it("keeps Allow and the session button disabled until the end has been scrolled to", () => {
        draw([request("r1", "bash", { command: `echo hello${"\nx".repeat(100)}` })]);
        const allow = screen.getByText("Allow") as HTMLButtonElement;
        const scope = screen.getByText("···") as HTMLButtonElement;
        expect([allow.disabled, scope.disabled]).toEqual([true, true]);
        expect(screen.getByText("Scroll to the end to allow")).toBeTruthy();
        fireEvent.click(allow);
        scrollTo(screen.getByTestId("permission-box"), 1000);
        expect(allow.disabled).toBe(true);
        scrollTo(screen.getByTestId("permission-box"), 1590);
        expect([allow.disabled, scope.disabled]).toEqual([false, false]);
        // Having seen the end, the user may scroll back up to read again.
        scrollTo(screen.getByTestId("permission-box"), 0);
        fireEvent.click(allow);
        expect(bar.onAllow.mock.calls).toEqual([["r1", "once"]]);
        expect(screen.getByText("Deny")).not.toHaveProperty("disabled", true);
      });

      it("keeps Approve All and each row's allow disabled until every request has been seen", () => {
        draw([request("r1", "bash", { command: "ls" }), request("r2", "bash", { command: "pwd" })]);
        const approveAll = screen.getByText("Approve All (2)") as HTMLButtonElement;
        expect(approveAll.disabled).toBe(true);
        const boxes = screen.getAllByTestId("permission-box");
        scrollTo(boxes[0], 1590);
        expect(approveAll.disabled).toBe(true);
        scrollTo(boxes[1], 1590);
        expect(approveAll.disabled).toBe(false);
        fireEvent.click(approveAll);
        expect(bar.onAllowAll.mock.calls).toEqual([[["r1", "r2"]]]);
      });
    });
  });

  describe("writes and edits show what they would put into the file", () => {
    beforeEach(() => useLanguageStore.getState().setLang("en"));
    afterEach(() => useLanguageStore.getState().setLang("ru"));

    it("shows a write's first lines and its size, and how much is left out", () => {
      const content = Array.from({ length: 25 }, (_, i) => `line ${i + 1}`).join("\n") + "\n";
      const { container } = draw([request("r1", "write_file", { file_path: "/p/src/new.txt", content })], "/p");
      expect(container.textContent).toContain("To be written: 25 lines, 191 bytes");
      const preview = screen.getByTestId("permission-preview");
      expect(preview.textContent).toBe(Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join("\n"));
      expect(container.textContent).toContain("… and 5 lines more not shown");
      expect(container.querySelector(".permission-warning")).toBeNull();
    });

    it("shows an edit as the diff of its old and new text, drawn by the tool-result view", () => {
      const { container } = draw([
        request("r1", "edit_file", { file_path: "src/main.py", old_string: "print('a')\nx = 1", new_string: "print('b\u202e')" }),
      ]);
      const lines = [...screen.getByTestId("permission-preview").querySelectorAll(".tool-diff-line")];
      expect(lines.map((l) => [l.className.replace("tool-diff-line ", ""), l.textContent])).toEqual([
        ["tool-diff-remove", "-print('a')"],
        ["tool-diff-remove", "-x = 1"],
        ["tool-diff-add", "+print('b⟨U+202E RLO⟩')"],
      ]);
      expect(container.querySelector(".permission-warning")?.textContent).toBe(
        "Contains invisible or control characters, shown as ⟨U+…⟩",
      );
    });

    it.each<[string, string, string | null, boolean]>([
      ["a file outside the project", "/home/u/.bashrc", "/home/u/project", true],
      ["a file inside the project", "src/a.ts", "/home/u/project", false],
      ["a file of a session without a known folder", "/home/u/.bashrc", null, false],
    ])("warns about %s only when it lies outside", (_, file_path, project, warned) => {
      const { container } = draw([request("r1", "write_file", { file_path, content: "x" })], project);
      const warnings = [...container.querySelectorAll(".permission-warning")].map((w) => w.textContent);
      expect(warnings.includes("This file is outside the project folder")).toBe(warned);
    });

    it("shows another tool's input whole, escaped", () => {
      draw([request("r1", "web_fetch", { url: "https://x.test/\u200b?q=1" })]);
      expect(screen.getByTestId("permission-input").textContent).toBe('{\n  "url": "https://x.test/⟨U+200B ZWSP⟩?q=1"\n}');
    });

    it("counts bytes of the text as UTF-8 and lines without a final line feed", () => {
      expect(changePreview(request("r", "write_file", { content: "да\nнет" }))).toMatchObject({ lines: 2, bytes: 11 });
      expect(changePreview(request("r", "write_file", { content: "" }))).toMatchObject({ lines: 0, bytes: 0, shown: "" });
    });
  });
});
