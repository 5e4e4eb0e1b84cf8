import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, MessageBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { AssistantMessage } from "./assistant-message";
import { ImageViewer } from "../markdown/image-viewer";
import { ThinkingRow } from "./thinking-row";
import { UserMessage } from "./user-message";

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function assistant(blocks: unknown[], createdAt = 1000, completedAt?: number): ChatMessage {
  return {
    id: "m",
    role: "assistant",
    blocks: blocks as MessageBlock[],
    createdAt: new Date(createdAt),
    completedAt: completedAt === undefined ? undefined : new Date(completedAt),
  };
}

beforeEach(() => {
  useLanguageStore.setState({ lang: "en" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("AssistantMessage", () => {
  it.each<[number, string | null]>([
    [400, null],
    [1500, "1s"],
    [65_000, "1m 5s"],
  ])("a message that took %d ms shows the duration %s", (took, shown) => {
    const { container } = render(<AssistantMessage message={assistant([{ type: "text", text: "hi" }], 1000, 1000 + took)} />);
    expect(container.querySelector(".msg-duration")?.textContent ?? null).toBe(shown);
  });

  it("copies the cleaned texts joined by a blank line and confirms for two seconds", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    render(
      <AssistantMessage
        message={assistant([
          { type: "text", text: "one (deadbeef)" },
          { type: "tool_use", toolUseId: "t", name: "read", input: {}, status: "success", startedAt: 1 },
          { type: "text", text: "two" },
        ])}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("one\n\ntwo");
    const copy = screen.getByRole("button", { name: "Copy" });
    expect(copy.querySelector(".lucide-check")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(copy.querySelector(".lucide-check")).toBeNull();
  });

  it.each<[string, () => void]>([
    [
      "a refused write",
      () => vi.stubGlobal("navigator", { clipboard: { writeText: () => Promise.reject(new Error("NotAllowedError")) } }),
    ],
    [
      "a missing clipboard whose fallback fails",
      () => {
        vi.stubGlobal("navigator", {});
        document.execCommand = () => false;
      },
    ],
  ])("shows a notice instead of failing on %s", async (_name, setUp) => {
    setUp();
    render(<AssistantMessage message={assistant([{ type: "text", text: "x" }])} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(screen.getByRole("status").textContent).toBe("Could not copy");
  });

  it("copies through the selection fallback where the clipboard interface is missing", async () => {
    vi.stubGlobal("navigator", {});
    let copied = "";
    document.execCommand = (command: string) => {
      copied = command === "copy" ? ((document.activeElement as HTMLTextAreaElement | null)?.value ?? "") : "";
      return true;
    };
    render(<AssistantMessage message={assistant([{ type: "text", text: "from the fallback" }])} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(copied).toBe("from the fallback");
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("marks the answer good or bad and tells the handler", () => {
    const onFeedback = vi.fn();
    render(<AssistantMessage message={assistant([{ type: "text", text: "x" }])} onFeedback={onFeedback} />);
    fireEvent.click(screen.getByRole("button", { name: "Good" }));
    fireEvent.click(screen.getByRole("button", { name: "Bad" }));
    expect(onFeedback.mock.calls).toEqual([[true], [false]]);
    expect(screen.getByRole("button", { name: "Bad" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Good" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("has no action row while streaming, and tells assistive technology to wait", () => {
    const { container } = render(<AssistantMessage message={assistant([{ type: "text", text: "x" }])} streaming />);
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
    expect(container.querySelector(".message-assistant")?.getAttribute("aria-busy")).toBe("true");
    // Text alone while streaming gets the bare thinking row under it.
    expect(container.querySelectorAll(".thinking-row")).toHaveLength(1);
  });

  it("draws nothing for a finished message of thinking and empty text", () => {
    const { container } = render(
      <AssistantMessage
        message={assistant([
          { type: "thinking", thinking: "t", startedAt: 1 },
          { type: "text", text: "" },
        ])}
      />,
    );
    expect(container.innerHTML).toBe("");
  });

  it("shows the image block as an image that opens the viewer, and a refused one as text", () => {
    const { container } = render(
      <AssistantMessage
        message={assistant([
          { type: "image", imageUrl: `data:image/png;base64,${PNG}` },
          { type: "image", imageUrl: "file:///etc/passwd" },
          { type: "text", text: "t" },
        ])}
      />,
    );
    expect(container.querySelectorAll("img")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Generated" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(container.querySelector(".answer-image-alt")?.textContent).toBe("Generated");
  });

  it("asks before loading a remote image, then fetches it through the host and shows it from a blob", async () => {
    const fetched = vi.fn(async () => new Response(new Uint8Array([0x89, 0x50]), { headers: { "Content-Type": "image/png" } }));
    vi.stubGlobal("fetch", fetched);
    try {
      const { container } = render(
        <AssistantMessage message={assistant([{ type: "text", text: "![chart](https://img.example/c.png?q=1)" }])} />,
      );
      expect(container.querySelector("img")).toBeNull();
      expect(fetched).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole("button", { name: "Load image from img.example" }));
      await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toMatch(/^blob:/));
      expect(fetched).toHaveBeenCalledWith(
        "/remote-image?src=https%3A%2F%2Fimg.example%2Fc.png%3Fq%3D1",
        expect.objectContaining({ headers: { "X-Velkari-Remote-Image": "1" } }),
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("shows a remote image that the host could not fetch as its text", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("no", { status: 502, headers: { "Content-Type": "text/plain" } })),
    );
    try {
      const { container } = render(
        <AssistantMessage message={assistant([{ type: "text", text: "![chart](https://img.example/c.png)" }])} />,
      );
      fireEvent.click(screen.getByRole("button", { name: "Load image from img.example" }));
      await waitFor(() => expect(container.querySelector(".answer-image-alt")?.textContent).toBe("chart"));
      expect(container.querySelector("img")).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("UserMessage", () => {
  const user = (extra: Partial<ChatMessage>): ChatMessage => ({
    id: "u",
    role: "user",
    text: "hello\nthere",
    createdAt: new Date(2026, 0, 1, 9, 5),
    ...extra,
  });

  it("shows images, tiles, file chips and the text with line breaks, never as markup", () => {
    const { container } = render(
      <UserMessage
        message={user({
          text: "<b>not bold</b>\nnext",
          attachments: [
            { name: "a.png", type: "image", mimeType: "image/png", base64: PNG },
            { name: "b.png", type: "image", mimeType: "image/png" },
            { name: "c.html", type: "image", mimeType: "text/html", base64: "PGI+" },
            { name: "notes.txt", type: "text", mimeType: "text/plain", textContent: "x" },
          ],
        })}
      />,
    );
    expect([...container.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([`data:image/png;base64,${PNG}`]);
    expect([...container.querySelectorAll(".user-image-tile")].map((t) => t.textContent)).toEqual(["b.png", "c.html"]);
    expect(container.querySelector(".user-file-chip")?.textContent).toBe("[file] notes.txt");
    expect(container.querySelector(".user-bubble")?.textContent).toBe("<b>not bold</b>\nnext");
    expect(container.querySelector("b")).toBeNull();
  });

  it("pins its action row with a click and hands the text to retry", () => {
    const onRetry = vi.fn();
    const { container } = render(<UserMessage message={user({})} onRetry={onRetry} />);
    fireEvent.click(container.querySelector(".user-bubble")!);
    expect(container.querySelector(".message-user")?.getAttribute("data-pinned")).toBe("true");
    expect(container.querySelector(".msg-time")?.textContent).toMatch(/09.05/);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetry).toHaveBeenCalledWith("hello\nthere");
  });

  it("survives stored fields of the wrong type", () => {
    const broken = { id: "u", role: "user", text: 42, attachments: "nope", createdAt: "yesterday" } as unknown as ChatMessage;
    const { container } = render(<UserMessage message={broken} />);
    expect(container.querySelector(".message-user")).not.toBeNull();
    expect(container.querySelector(".msg-time")).toBeNull();
  });
});

describe("ThinkingRow", () => {
  it("counts while thinking, freezes when complete, and opens its text", () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
    const { container, rerender } = render(<ThinkingRow hasData text="deep thought" thinkingStartedAt={10_000} effort="high" />);
    act(() => vi.advanceTimersByTime(1200));
    expect(container.querySelector(".thinking-time")?.textContent).toBe("1s");
    rerender(<ThinkingRow hasData text="deep thought" thinkingStartedAt={10_000} effort="high" isComplete />);
    act(() => vi.advanceTimersByTime(5000));
    expect(container.querySelector(".thinking-time")?.textContent).toBe("1s");
    expect(container.textContent).toContain("Thinking (high)");
    fireEvent.click(screen.getByRole("button", { name: /Thinking/ }));
    expect(container.querySelector(".thinking-body")?.textContent).toBe("deep thought");
  });

  it.each<[string, object, string, boolean]>([
    [
      "complete from the start shows no time",
      { hasData: true, text: "t", isComplete: true, thinkingStartedAt: 1 },
      "Thinking",
      false,
    ],
    ["medium effort is not shown", { hasData: true, text: "t", effort: "medium" }, "Thinking", false],
    ["without text it pulses and cannot open", { effort: "low" }, "Thinking (low)", true],
  ])("%s", (_name, props, label, dots) => {
    vi.useFakeTimers();
    const { container } = render(<ThinkingRow {...props} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(container.querySelector(".thinking-header")?.textContent).toBe(label);
    expect(container.querySelector(".thinking-dots") !== null).toBe(dots);
    expect(container.querySelector("button") === null).toBe(dots);
  });
});

describe("ImageViewer", () => {
  it("opens a dialog with zoom limits, keeps focus inside and closes on Escape", () => {
    render(<ImageViewer src={`data:image/png;base64,${PNG}`} alt="dot" />);
    const thumb = screen.getByRole("button", { name: "dot" });
    fireEvent.click(thumb);
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    const zoom = () => dialog.querySelector(".image-viewer-zoom")?.textContent;
    for (let i = 0; i < 12; i++) fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(zoom()).toBe("300%");
    for (let i = 0; i < 20; i++) fireEvent.click(screen.getByRole("button", { name: "Zoom out" }));
    expect(zoom()).toBe("25%");
    // Tab from the last control wraps to the first.
    fireEvent.keyDown(screen.getByRole("button", { name: "Close" }), { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Zoom out" }));
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(thumb);
  });

  it("closes on a click on the dark background, not on the image", () => {
    render(<ImageViewer src={`data:image/png;base64,${PNG}`} alt="dot" />);
    fireEvent.click(screen.getByRole("button", { name: "dot" }));
    fireEvent.click(screen.getByRole("dialog").querySelector(".image-viewer-image")!);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
