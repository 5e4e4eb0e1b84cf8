// A stand-in for the cloud model's messages-streaming endpoint, on loopback: it streams whatever
// text the test gives it, in small pieces, as the real upstream would stream an answer.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export type Upstream = { url: string; answer: (text: string) => void };

/**
 * How the answer is cut: `piece` gives the length of each piece for the whole text (40
 * characters by default), and `pauseMs` is the wait between pieces.
 */
export type StreamShape = { piece?: (text: string) => number; pauseMs?: number };

export async function startUpstream({ piece = () => 40, pauseMs = 5 }: StreamShape = {}): Promise<{
  upstream: Upstream;
  server: Server;
}> {
  let text = "";
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", async () => {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const send = (type: string, data: object) =>
        response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
      send("message_start", { message: { id: "msg_1", role: "assistant", content: [] } });
      send("content_block_start", { index: 0, content_block: { type: "text", text: "" } });
      const length = piece(text);
      for (let at = 0; at < text.length; at += length) {
        send("content_block_delta", { index: 0, delta: { type: "text_delta", text: text.slice(at, at + length) } });
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
      }
      send("content_block_stop", { index: 0 });
      send("message_delta", { delta: { stop_reason: "end_turn" } });
      send("message_stop", {});
      response.end("data: [DONE]\n\n");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { upstream: { url: `http://127.0.0.1:${port}/v1/messages`, answer: (t) => (text = t) }, server };
}
