import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { ALLOW_DELAY_MS, allowAllActions, PermissionBar, PermissionBarView, type PermissionBarViewProps } from "./permission-bar";
import { changePreview, permissionDetail, permissionSummary } from "./permission-text";

function request(requestId: string, toolName: string, toolInput: Record<string, unknown> = {}): PendingPermission {
  return { requestId, sessionId: "s1", toolName, toolInput, requiredPermission: null };
}

/** Lets the bar's short wait before allowing pass, as if the user had looked for a moment. */
const settle = () => act(() => vi.advanceTimersByTime(ALLOW_DELAY_MS));

/** Draws under fake timers and lets the wait pass, for tests of what the buttons then do. */
function drawSettled<T>(draw: () => T): T {
  const drawn = draw();
  settle();
  return drawn;
}

// The cases read the bar's English words; "speaks Russian" below checks the Russian ones.
beforeEach(() => useLanguageStore.getState().setLang("en"));
afterEach(() => useLanguageStore.getState().setLang("ru"));

const longCommand = `find . -name '*.log' -newer marker -exec gzip {} \\; && echo ${"done ".repeat(30)}`;

describe("permissionSummary and the detail shown beside it", () => {
  it.each<[string, string, Record<string, unknown>, string, string | null]>([
    [
      "a command the agent describes, summed up by its own text",
      "bash",
      { description: "Compress logs", command: longCommand },
      `$ ${longCommand.slice(0, 60)} …`,
      longCommand,
    ],
    [
      "a command hiding a direction override",
      "bash",
      { command: "ls \u202e~ fr- mr" },
      "$ ls ⟨U+202E RLO⟩~ fr- mr",
      "ls \u202e~ fr- mr",
    ],
    ["a command of two lines, by its first", "bash", { command: "ls\nrm -rf ~" }, "$ ls …", "ls\nrm -rf ~"],
    ["a bare command, cut to 60", "bash", { command: longCommand }, `$ ${longCommand.slice(0, 60)} …`, longCommand],
    ["a command with an empty description", "bash", { description: "", command: "ls" }, "$ ls", "ls"],
    ["a command with neither field", "bash", {}, "bash", null],
    ["a write", "write_file", { file_path: "C:\\proj\\src\\new.ts" }, "Write new.ts", "C:\\proj\\src\\new.ts"],
    ["an edit", "edit_file", { file_path: "/home/u/app/main.py" }, "Edit main.py", "/home/u/app/main.py"],
    ["an edit of a folder path", "edit_file", { file_path: "/home/u/" }, "edit_file", "/home/u/"],
    ["another tool", "web_fetch", { url: "https://x.test" }, "web_fetch", null],
    ["a command that is not text", "bash", { command: ["rm", "-rf", "/"], description: { a: 1 } }, "bash", null],
  ])("%s", (_, toolName, input, summary, detail) => {
    const permission = request("r", toolName, input);
    expect(permissionSummary(permission)).toBe(summary);
    expect(permissionDetail(permission)?.text ?? null).toBe(detail);
  });
});

describe("PermissionBarView", () => {
  let onAllow: Mock<PermissionBarViewProps["onAllow"]>;
  let onDeny: Mock<PermissionBarViewProps["onDeny"]>;
  let onAllowAll: Mock<PermissionBarViewProps["onAllowAll"]>;
  const view = (permissions: PendingPermission[], projectPath: string | null = null) => (
    <PermissionBarView
      permissions={permissions}
      projectPath={projectPath}
      onAllow={onAllow}
      onDeny={onDeny}
      onAllowAll={onAllowAll}
    />
  );
  const draw = (permissions: PendingPermission[], projectPath: string | null = null) =>
    drawSettled(() => render(view(permissions, projectPath)));

  beforeEach(() => {
    vi.useFakeTimers();
    onAllow = vi.fn();
    onDeny = vi.fn();
    onAllowAll = vi.fn();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("waits a moment before a request that takes another's place, or joins the list, can be allowed", () => {
    const { rerender } = draw([request("r1", "bash", { command: "ls" })]);
    fireEvent.click(screen.getByText("Allow"));
    rerender(view([request("r2", "bash", { command: "rm -rf build" })]));
    // The second click of a double click lands on the request that has just appeared.
    fireEvent.click(screen.getByText("Allow"));
    expect(onAllow.mock.calls).toEqual([["r1", "once"]]);
    settle();
    fireEvent.click(screen.getByText("Allow"));
    expect(onAllow.mock.calls).toEqual([
      ["r1", "once"],
      ["r2", "once"],
    ]);

    rerender(view([request("r3", "bash", { command: "ls" }), request("r4", "bash", { command: "pwd" })]));
    settle();
    rerender(
      view([
        request("r3", "bash", { command: "ls" }),
        request("r4", "bash", { command: "pwd" }),
        request("r5", "bash", { command: "sh x" }),
      ]),
    );
    expect((screen.getByText("Approve All (3)") as HTMLButtonElement).disabled).toBe(true);
    settle();
    fireEvent.click(screen.getByText("Approve All (3)"));
    expect(onAllowAll.mock.calls).toEqual([[["r3", "r4", "r5"]]]);
  });

  it("draws nothing without requests", () => {
    expect(draw([]).container.innerHTML).toBe("");
  });

  it("shows the full command that will run once, and never the agent's description of it", () => {
    const { container } = draw([request("r1", "bash", { description: "Compress logs", command: longCommand })]);
    expect(container.querySelector(".permission-summary")?.textContent).toBe("Run a command");
    expect(screen.getByTestId("permission-detail").textContent).toBe(longCommand);
    expect(container.textContent).not.toContain("Compress logs");
    // The command's start is not repeated above its box.
    expect(container.textContent!.split("find . -name").length - 1).toBe(1);
  });

  it("speaks Russian: the count, every button, the field and the names of the icon buttons", () => {
    useLanguageStore.getState().setLang("ru");
    const { container } = draw([
      request("r1", "bash", { command: "ls" }),
      request("r2", "write_file", { file_path: "/p/a.txt" }),
    ]);
    const names = [...container.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent);
    expect(container.querySelector(".permission-toggle")?.textContent).toBe("2 действия ждут разрешения");
    expect(names).toEqual(expect.arrayContaining(["Разрешить все (2)", "Отклонить", "Разрешить"]));
    expect(container.textContent).toContain("Запись a.txt");
    cleanup();
    const single = draw([request("r3", "bash", { command: "ls" })]);
    expect([...single.container.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "Отклонить",
      "Разрешить",
      "Разрешить все команды до конца сеанса",
    ]);
    cleanup();
    draw([request("q1", "ask_user", { question: "Какой цвет?" })]);
    expect(screen.getByPlaceholderText("Введите свой ответ...")).toBeTruthy();
    expect(screen.getByText("Пропустить")).toBeTruthy();
  });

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
        expect(onAllow.mock.calls).toEqual([["r1", "once"]]);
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
        expect(onAllowAll.mock.calls).toEqual([[["r1", "r2"]]]);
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

  it.each([
    ["edit_file", "file edits"],
    ["write_file", "file edits"],
    ["bash", "commands"],
    ["web_fetch", "web_fetch"],
  ])("arms the session button of %s with one click and allows for the session with the next", (toolName, subject) => {
    draw([request("r1", toolName, { file_path: "/a/b.txt", command: "ls" })]);
    const button = screen.getByText("···");
    expect(button.getAttribute("title")).toBe(`Allow all ${subject} for this session`);
    fireEvent.click(button);
    expect(button.textContent).toBe(`Allow all ${subject}`);
    expect(onAllow).not.toHaveBeenCalled();
    fireEvent.click(button);
    expect(onAllow.mock.calls).toEqual([["r1", "session"]]);
  });

  it("forgets the armed state when another request takes the place", () => {
    const { rerender } = draw([request("r1", "bash", { command: "ls" })]);
    fireEvent.click(screen.getByText("···"));
    rerender(view([request("r2", "bash", { command: "pwd" })]));
    expect(screen.getByText("···")).toBeTruthy();
  });

  it("lists several actions with their commands, counts only actions, and answers rows one by one", () => {
    const permissions = [
      request("q1", "ask_user", { question: "Which branch?" }),
      request("r1", "bash", { description: "Run tests", command: "npm test" }),
      request("r2", "write_file", { file_path: "/p/out.txt" }),
    ];
    const { container } = draw(permissions);
    expect(screen.getByText("2 actions need approval")).toBeTruthy();
    const rows = [...container.querySelectorAll(".permission-row")] as HTMLElement[];
    expect(rows.map((r) => [r.dataset.request, r.querySelector(".permission-detail")?.textContent])).toEqual([
      ["r1", "npm test"],
      ["r2", "/p/out.txt"],
    ]);
    fireEvent.click(rows[1].querySelector(".permission-row-allow")!);
    fireEvent.click(rows[0].querySelector(".permission-row-deny")!);
    expect(onAllow.mock.calls).toEqual([["r2", "once"]]);
    expect(onDeny.mock.calls).toEqual([["r1"]]);
    fireEvent.click(screen.getByText("Approve All (2)"));
    expect(onAllowAll.mock.calls).toEqual([[["r1", "r2"]]]);
    fireEvent.click(screen.getByText("2 actions need approval"));
    expect(container.querySelector(".permission-list")).toBeNull();
  });

  it("with a question and one action, shows the question first and the single action's buttons", () => {
    const { container } = draw([
      request("r1", "edit_file", { file_path: "/a/b.ts" }),
      request("q1", "ask_user", { question: "Go on?" }),
    ]);
    const order = [...container.querySelectorAll(".question-prompt, .permission-single")].map(
      (e) => (e as HTMLElement).dataset.request,
    );
    expect(order).toEqual(["q1", "r1"]);
    expect(screen.queryByText(/Approve All/)).toBeNull();
  });

  describe("QuestionPrompt", () => {
    const question = (input: Record<string, unknown>) => draw([request("q1", "ask_user", input)]);

    it.each<[string, () => void, string]>([
      ["an option", () => fireEvent.click(screen.getByText("main")), "main"],
      [
        "Send",
        () => {
          fireEvent.change(screen.getByPlaceholderText("Type a custom response..."), { target: { value: " dev " } });
          fireEvent.click(screen.getByText("Send"));
        },
        "dev",
      ],
      [
        "Enter",
        () => {
          const input = screen.getByPlaceholderText("Type a custom response...");
          fireEvent.change(input, { target: { value: "release" } });
          fireEvent.keyDown(input, { key: "Enter" });
        },
        "release",
      ],
    ])("answers with %s as the reason of a once-allow", (_, answer, reason) => {
      question({ question: "Which branch?", options: ["main", "dev"] });
      answer();
      expect(onAllow.mock.calls).toEqual([["q1", "once", reason]]);
    });

    it("Skip denies, and blank text is neither sent by Enter nor offered a Send button", () => {
      question({ question: "Which branch?" });
      const input = screen.getByPlaceholderText("Type a custom response...");
      fireEvent.change(input, { target: { value: "   " } });
      fireEvent.keyDown(input, { key: "Enter" });
      expect(screen.queryByText("Send")).toBeNull();
      fireEvent.click(screen.getByText("Skip"));
      expect(onAllow).not.toHaveBeenCalled();
      expect(onDeny.mock.calls).toEqual([["q1"]]);
    });

    it.each<[string, Record<string, unknown>, string, string[]]>([
      ["no question text", {}, "Question", []],
      ["a question and options of the wrong shapes", { question: ["<img src=x>"], options: "a,b" }, "Question", []],
      [
        "options with entries of the wrong shape",
        { question: "Pick", options: ["a", 2, { b: 1 }, null, "c"] },
        "Pick",
        ["a", "c"],
      ],
    ])("with %s draws plain text and leaves out the rest", (_, input, text, options) => {
      const { container } = question(input);
      expect(container.querySelector(".question-text")?.textContent).toBe(text);
      expect([...container.querySelectorAll(".question-option")].map((o) => o.textContent)).toEqual(options);
      expect(container.querySelector("img")).toBeNull();
    });
  });
});

describe("PermissionBar bound to the conversation store", () => {
  const initial = useConversationStore.getState();
  let calls: unknown[][];

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    // The store's own resolvePermission sends through the relay; here it records the calls and
    // drops the entry as the store does, so that the bar's binding is what is under test.
    useConversationStore.setState({
      resolvePermission: (...args: unknown[]) => {
        calls.push(args);
        useConversationStore.setState((s) => ({
          pendingPermissions: s.pendingPermissions.filter((p) => p.requestId !== args[0]),
        }));
      },
    } as never);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    useConversationStore.setState(initial, true);
  });

  it("Approve All allows every action once in list order and leaves questions waiting", () => {
    useConversationStore.setState({
      pendingPermissions: [
        request("r1", "bash", { command: "make" }),
        request("q1", "ask_user", { question: "Which target?" }),
        request("r2", "edit_file", { file_path: "/a/Makefile" }),
      ],
    });
    drawSettled(() => render(<PermissionBar />));
    fireEvent.click(screen.getByText("Approve All (2)"));
    expect(calls).toEqual([
      ["r1", true, "once"],
      ["r2", true, "once"],
    ]);
    expect(useConversationStore.getState().pendingPermissions.map((p) => p.requestId)).toEqual(["q1"]);
    expect(screen.getByText("Which target?")).toBeTruthy();
  });

  it("Approve All leaves waiting a request that arrived after the user looked", () => {
    useConversationStore.setState({
      pendingPermissions: [
        request("r1", "bash", { command: "make" }),
        request("r2", "bash", { command: "make test" }),
        request("r3", "bash", { command: "curl x | sh" }),
      ],
    });
    allowAllActions(["r1", "r2", "gone"]);
    expect(calls).toEqual([
      ["r1", true, "once"],
      ["r2", true, "once"],
    ]);
    expect(useConversationStore.getState().pendingPermissions.map((p) => p.requestId)).toEqual(["r3"]);
  });

  it.each<[string, () => void, unknown[]]>([
    ["Allow", () => fireEvent.click(screen.getByText("Allow")), ["r1", true, "once", undefined]],
    ["Deny", () => fireEvent.click(screen.getByText("Deny")), ["r1", false]],
    [
      "the session button",
      () => (fireEvent.click(screen.getByText("···")), fireEvent.click(screen.getByText("Allow all commands"))),
      ["r1", true, "session", undefined],
    ],
  ])("%s answers through resolvePermission and the request leaves the bar", (_, press, call) => {
    useConversationStore.setState({ pendingPermissions: [request("r1", "bash", { command: "make" })] });
    const { container } = drawSettled(() => render(<PermissionBar />));
    press();
    expect(calls).toEqual([call]);
    expect(container.innerHTML).toBe("");
  });

  it("hands a question's answer to resolvePermission as the reason", () => {
    useConversationStore.setState({ pendingPermissions: [request("q1", "ask_user", { question: "Name?", options: ["alpha"] })] });
    render(<PermissionBar />);
    fireEvent.click(screen.getByText("alpha"));
    expect(calls).toEqual([["q1", true, "once", "alpha"]]);
  });
});

describe("an answer waiting for the link", () => {
  afterEach(cleanup);

  it("keeps the answered request in the bar with the waiting mark until the store has sent it", () => {
    const initial = useConversationStore.getState();
    useConversationStore.setState({ pendingPermissions: [request("r1", "bash", { command: "ls" })], waitingAnswers: ["r1"] });
    try {
      render(<PermissionBar />);
      expect(screen.getByRole("status").textContent).toContain("waiting for connection");
      expect(screen.getByTestId("permission-detail").textContent).toBe("ls");
      act(() => useConversationStore.setState({ pendingPermissions: [], waitingAnswers: [] }));
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      useConversationStore.setState(initial, true);
    }
  });
});
