import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { allowAllActions, PermissionBar } from "./permission-bar";
import { barView, drawSettled, inEnglish, longCommand, request, settle } from "./permission-bar-harness";
import { permissionDetail, permissionSummary } from "./permission-text";

// The cases read the bar's English words; "speaks Russian" below checks the Russian ones.
inEnglish();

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
  const bar = barView();
  const { view, draw } = bar;

  it("waits a moment before a request that takes another's place, or joins the list, can be allowed", () => {
    const { rerender } = draw([request("r1", "bash", { command: "ls" })]);
    fireEvent.click(screen.getByText("Allow"));
    rerender(view([request("r2", "bash", { command: "rm -rf build" })]));
    // The second click of a double click lands on the request that has just appeared.
    fireEvent.click(screen.getByText("Allow"));
    expect(bar.onAllow.mock.calls).toEqual([["r1", "once"]]);
    settle();
    fireEvent.click(screen.getByText("Allow"));
    expect(bar.onAllow.mock.calls).toEqual([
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
    expect(bar.onAllowAll.mock.calls).toEqual([[["r3", "r4", "r5"]]]);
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
    expect(bar.onAllow).not.toHaveBeenCalled();
    fireEvent.click(button);
    expect(bar.onAllow.mock.calls).toEqual([["r1", "session"]]);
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
    expect(bar.onAllow.mock.calls).toEqual([["r2", "once"]]);
    expect(bar.onDeny.mock.calls).toEqual([["r1"]]);
    fireEvent.click(screen.getByText("Approve All (2)"));
    expect(bar.onAllowAll.mock.calls).toEqual([[["r1", "r2"]]]);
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
