import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { PermissionBar, PermissionBarView, type PermissionBarViewProps } from "./permission-bar";
import { permissionDetail, permissionSummary } from "./permission-text";

function request(requestId: string, toolName: string, toolInput: Record<string, unknown> = {}): PendingPermission {
  return { requestId, sessionId: "s1", toolName, toolInput, requiredPermission: null };
}

const longCommand = `find . -name '*.log' -newer marker -exec gzip {} \\; && echo ${"done ".repeat(30)}`;

describe("permissionSummary and the detail shown beside it", () => {
  it.each<[string, string, Record<string, unknown>, string, string | null]>([
    ["a described command", "bash", { description: "Compress logs", command: longCommand }, "Run: Compress logs", longCommand],
    ["a bare command, cut to 60", "bash", { command: longCommand }, `$ ${longCommand.slice(0, 60)}`, longCommand],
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
  let onAllowAll: Mock<() => void>;
  const draw = (permissions: PendingPermission[]) =>
    render(<PermissionBarView permissions={permissions} onAllow={onAllow} onDeny={onDeny} onAllowAll={onAllowAll} />);

  beforeEach(() => {
    onAllow = vi.fn();
    onDeny = vi.fn();
    onAllowAll = vi.fn();
  });
  afterEach(cleanup);

  it("draws nothing without requests", () => {
    expect(draw([]).container.innerHTML).toBe("");
  });

  it("shows the full command that will run beside the agent's description of it", () => {
    const { container } = draw([request("r1", "bash", { description: "Compress logs", command: longCommand })]);
    expect(container.querySelector(".permission-summary")?.textContent).toBe("Run: Compress logs");
    expect(screen.getByTestId("permission-detail").textContent).toBe(longCommand);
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
    rerender(
      <PermissionBarView
        permissions={[request("r2", "bash", { command: "pwd" })]}
        onAllow={onAllow}
        onDeny={onDeny}
        onAllowAll={onAllowAll}
      />,
    );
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
    expect(onAllowAll).toHaveBeenCalledTimes(1);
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
      expect(container.querySelector(".question-prompt-text")?.textContent).toBe(text);
      expect([...container.querySelectorAll(".question-option")].map((o) => o.textContent)).toEqual(options);
      expect(container.querySelector("img")).toBeNull();
    });
  });
});

describe("PermissionBar bound to the conversation store", () => {
  const initial = useConversationStore.getState();
  let calls: unknown[][];

  beforeEach(() => {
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
    render(<PermissionBar />);
    fireEvent.click(screen.getByText("Approve All (2)"));
    expect(calls).toEqual([
      ["r1", true, "once"],
      ["r2", true, "once"],
    ]);
    expect(useConversationStore.getState().pendingPermissions.map((p) => p.requestId)).toEqual(["q1"]);
    expect(screen.getByText("Which target?")).toBeTruthy();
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
    const { container } = render(<PermissionBar />);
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
      expect(screen.getByRole("status").textContent).toContain("соединения");
      expect(screen.getByText("$ ls")).toBeTruthy();
      act(() => useConversationStore.setState({ pendingPermissions: [], waitingAnswers: [] }));
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      useConversationStore.setState(initial, true);
    }
  });
});
