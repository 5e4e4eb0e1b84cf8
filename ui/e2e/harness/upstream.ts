// A stand-in for the cloud model's messages-streaming endpoint, on loopback: it streams whatever
// text the test gives it, in small pieces, as the real upstream would stream an answer.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export type Upstream = { url: string; answer: (text: string) => void };

export async function startUpstream(): Promise<{ upstream: Upstream; server: Server }> {
  let text = "";
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", async () => {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const send = (type: string, data: object) =>
        response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
      send("message_start", { message: { id: "msg_1", role: "assistant", content: [] } });
      send("content_block_start", { index: 0, content_block: { type: "text", text: "" } });
      for (let at = 0; at < text.length; at += 40) {
        send("content_block_delta", { index: 0, delta: { type: "text_delta", text: text.slice(at, at + 40) } });
        await new Promise((resolve) => setTimeout(resolve, 5));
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
