// The bench page: the real chat screen over a conversation of many stored messages, as it is
// after a long conversation was opened. It times the first render and commit of the screen and
// the work of each typed character, and counts the nodes the screen leaves in the document.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../../ui/src/styles.css";
import { ChatScreen } from "../../ui/src/chat/chat-screen";
import { useConversationStore } from "../../ui/src/conversation/conversation-store";
import type { ChatMessage } from "../../ui/src/conversation/types";
import { useAppStore } from "../../ui/src/conversation/app-store";

const paragraph =
  "The change keeps the parser incremental: each piece only re-reads the open block, so a long " +
  "answer costs what its last paragraph costs. **Tests** cover the cut points, `inline code`, and lists.";

function conversation(count: number): ChatMessage[] {
  const at = new Date(0);
  return Array.from({ length: count }, (_, i): ChatMessage => {
    if (i % 2 === 0) return { id: `u${i}`, role: "user", text: `Question ${i}: how does part ${i} work?`, createdAt: at };
    return {
      id: `a${i}`,
      role: "assistant",
      createdAt: at,
      completedAt: at,
      blocks: [
        { type: "text", text: `## Part ${i}\n\n${paragraph}\n\n- one\n- two\n\n\`\`\`ts\nconst x = ${i};\n\`\`\`` },
        { type: "tool_use", toolUseId: `t${i}`, name: "read_file", input: { file_path: `src/${i}.ts` }, status: "success", startedAt: 0, result: "ok", durationMs: 4 },
        { type: "text", text: paragraph },
      ],
    };
  });
}

let root: Root | null = null;
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));

async function mount(count: number) {
  root?.unmount();
  document.getElementById("root")!.replaceChildren();
  useAppStore.setState({ userToken: null, user: { email: "ada@example.com" } });
  // A relay client that is never used keeps the screen from opening a connection.
  useConversationStore.setState({ messages: conversation(count), relayClient: {} as never, currentSessionId: null });
  root = createRoot(document.getElementById("root")!);
  const t0 = performance.now();
  flushSync(() => root!.render(<ChatScreen />));
  const committed = performance.now() - t0;
  // The frame after the commit includes style, layout and paint of the whole screen.
  const drawn = (await nextFrame()) - t0;
  await nextFrame();
  return {
    committed,
    drawn,
    nodes: document.getElementById("root")!.querySelectorAll("*").length,
    columnNodes: document.querySelector("[data-part=message-column]")?.querySelectorAll("*").length ?? 0,
    renderedMessages: document.querySelectorAll("[data-part=message-column] [data-role]").length,
  };
}

async function type(characters: number) {
  const area = document.querySelector("textarea")!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  const handled: number[] = [];
  const framed: number[] = [];
  for (let i = 0; i < characters; i++) {
    await nextFrame();
    const t0 = performance.now();
    setValue.call(area, area.value + "x");
    area.dispatchEvent(new Event("input", { bubbles: true }));
    // React commits a typed character before the event's task ends; a zero timer runs after it.
    await new Promise((resolve) => setTimeout(resolve, 0));
    handled.push(performance.now() - t0);
    framed.push((await nextFrame()) - t0);
  }
  return { handled, framed };
}

(window as unknown as { __bench: unknown }).__bench = { mount, type };
