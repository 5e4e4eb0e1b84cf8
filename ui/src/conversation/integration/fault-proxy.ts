// A TCP proxy on the loopback interface that stands between the interface and the reference
// service and misbehaves on request the way real networks do. It serves both the relay
// WebSocket (`relayUrl`) and the plain HTTP endpoints (`origin`: REST calls and the cloud
// answer stream). Its bytes are passed on unchanged, so every frame boundary the client sees
// comes from the client's own parser, as behind a real router.
//
// What it can do, from the client's side of the network:
//   down()             the host is gone: live links are reset and new connections refused.
//   down("blackhole")  the host is silent: live links and new ones are kept open but every byte
//                      is swallowed, so only a timeout of the client's own can notice it.
//   up()               the host is back: ends either kind of down().
//   failNext(match, status = 500)
//                      answers the next HTTP request whose method and path match with that
//                      status (a JSON body naming the failure) instead of passing it on; later
//                      requests go through. Several armed failures are used in turn.
//   requests           every HTTP request that went through or was failed, in order.
//   refuse(on), refuseNext(count), reset(), cut(), blackhole(), shape(...)
//                      the finer tools the relay tests use: refuse new connections, reset or
//                      end the live links, swallow the live links' bytes, cut and delay pieces.
//
// HTTP requests are found by reading the client's side of each link (see http-reading.ts).

import net from "node:net";
import { matches, readRequests, type HttpReading, type RequestMatch, type SeenRequest } from "./http-reading";

export type { RequestMatch, SeenRequest } from "./http-reading";

export type Shaping = {
  /** Sizes of the pieces each chunk is cut into, used in turn; empty means whole chunks. */
  pieceSizes: number[];
  /** Pause after each piece, so that pieces leave as separate TCP segments. */
  pieceGapMs: number;
  /** Time each chunk is held back before it is handed on (order is kept). */
  delayMs: number;
};

const noShaping: Shaping = { pieceSizes: [], pieceGapMs: 0, delayMs: 0 };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type Link = {
  client: net.Socket;
  service: net.Socket;
  /** Bytes are thrown away in both directions while this is set. */
  blackholed: boolean;
  ended: boolean;
  /** How far the client's side has been read as HTTP. */
  http: HttpReading;
};

type ArmedFailure = { match: RequestMatch; status: number };

export class FaultProxy {
  /** The time of every connection the proxy was asked for, refused ones included. */
  readonly attempts: number[] = [];
  /** Every HTTP request seen on the client's side, in order, with the status it was failed with. */
  readonly requests: SeenRequest[] = [];
  private readonly failures: ArmedFailure[] = [];
  private silent = false;
  private readonly links = new Set<Link>();
  private readonly server: net.Server;
  private shaping: Shaping = noShaping;
  private refusing = false;
  private refuseCount = 0;
  private listeningPort = 0;

  private constructor(private readonly servicePort: number) {
    this.server = net.createServer((client) => this.accept(client));
  }

  static async start(serviceOrigin: string): Promise<FaultProxy> {
    const proxy = new FaultProxy(Number(new URL(serviceOrigin).port));
    await new Promise<void>((resolve, reject) => {
      proxy.server.once("error", reject);
      proxy.server.listen(0, "127.0.0.1", () => resolve());
    });
    proxy.listeningPort = (proxy.server.address() as net.AddressInfo).port;
    return proxy;
  }

  /** The relay address through the proxy. */
  get relayUrl(): string {
    return `ws://127.0.0.1:${this.listeningPort}/ws/client`;
  }

  /** The service's HTTP origin through the proxy, for REST calls and the cloud answer stream. */
  get origin(): string {
    return `http://127.0.0.1:${this.listeningPort}`;
  }

  /**
   * The host goes away. "refuse" (the default): live links are reset and new connections refused,
   * as when the service has stopped. "blackhole": every link, live or new, stays open and swallows
   * every byte, as behind a dead route.
   */
  down(how: "refuse" | "blackhole" = "refuse"): void {
    if (how === "refuse") {
      this.refusing = true;
      this.reset();
    } else {
      this.silent = true;
      this.blackhole();
    }
  }

  /** The host is back: new connections go through again. Links black-holed before stay silent. */
  up(): void {
    this.refusing = false;
    this.silent = false;
  }

  /** Answers the next HTTP request that matches with `status` instead of passing it on. */
  failNext(match: RequestMatch, status = 500): void {
    this.failures.push({ match, status });
  }

  /** How bytes are handed on from now on, for live links as well as new ones. */
  shape(shaping: Partial<Shaping>): void {
    this.shaping = { ...noShaping, ...shaping };
  }

  /** Resets every new connection at once while on, as a host that is down does. */
  refuse(on: boolean): void {
    this.refusing = on;
  }

  /** Resets only the next `count` connections, then lets connections through again. */
  refuseNext(count: number): void {
    this.refuseCount = count;
  }

  /** Ends every live link with a TCP reset on both sides. */
  reset(): void {
    for (const link of this.links) {
      this.forget(link);
      link.client.resetAndDestroy();
      link.service.resetAndDestroy();
    }
  }

  /** Ends every live link with a plain TCP close and no WebSocket close frame. */
  cut(): void {
    for (const link of this.links) {
      this.forget(link);
      link.client.end();
      link.service.end();
    }
  }

  /** Throws away every byte of the live links from now on while keeping their sockets open. */
  blackhole(): void {
    for (const link of this.links) link.blackholed = true;
  }

  get liveLinks(): number {
    return this.links.size;
  }

  async stop(): Promise<void> {
    this.reset();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private accept(client: net.Socket): void {
    this.attempts.push(Date.now());
    if (this.refusing || this.refuseCount > 0) {
      if (this.refuseCount > 0) this.refuseCount -= 1;
      client.resetAndDestroy();
      return;
    }
    const service = net.connect(this.servicePort, "127.0.0.1");
    client.setNoDelay(true);
    service.setNoDelay(true);
    const link: Link = {
      client,
      service,
      blackholed: this.silent,
      ended: false,
      http: { state: "head", buffer: Buffer.alloc(0) },
    };
    this.links.add(link);
    this.pipe(link, client, service, (chunk) => readRequests(link, chunk, (method, path) => this.admit(link, method, path)));
    this.pipe(link, service, client, (chunk) => [chunk]);
  }

  private forget(link: Link): void {
    link.ended = true;
    this.links.delete(link);
  }

  /**
   * Records a request and answers it here when an armed failure matches, closing the link so
   * that nothing after it goes on; false when it was answered.
   */
  private admit(link: Link, method: string, path: string): boolean {
    const seen: SeenRequest = { method, path };
    this.requests.push(seen);
    const failure = this.failures.findIndex((f) => matches(f.match, method, path));
    if (failure < 0) return true;
    const { status } = this.failures.splice(failure, 1)[0];
    seen.failedWith = status;
    this.answerAndClose(link, status);
    return false;
  }

  private answerAndClose(link: Link, status: number): void {
    const body = JSON.stringify({ error: `Injected failure ${status}` });
    const answer =
      `HTTP/1.1 ${status} Injected\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
      `Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n${body}`;
    this.forget(link);
    link.service.destroy();
    link.client.end(answer);
  }

  private pipe(link: Link, from: net.Socket, to: net.Socket, read: (chunk: Buffer) => Buffer[]): void {
    // Chunks are handed on one after another through this chain so that shaping keeps their order.
    let chain = Promise.resolve();
    from.on("data", (chunk: Buffer) => {
      if (link.blackholed || link.ended) return;
      const due = Date.now() + this.shaping.delayMs;
      for (const piece of read(chunk)) chain = chain.then(() => this.handOn(link, piece, to, due));
    });
    from.on("end", () => {
      chain = chain.then(() => {
        if (!link.ended) to.end();
        this.forget(link);
      });
    });
    from.on("error", () => {
      this.forget(link);
      to.destroy();
    });
    from.on("close", () => {
      this.forget(link);
    });
  }

  private async handOn(link: Link, chunk: Buffer, to: net.Socket, due: number): Promise<void> {
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    const { pieceSizes, pieceGapMs } = this.shaping;
    if (pieceSizes.length === 0) {
      if (!link.ended && !link.blackholed) to.write(chunk);
      return;
    }
    for (let offset = 0, turn = 0; offset < chunk.length; turn += 1) {
      if (link.ended || link.blackholed) return;
      const size = pieceSizes[turn % pieceSizes.length];
      to.write(chunk.subarray(offset, offset + size));
      offset += size;
      if (pieceGapMs > 0) await sleep(pieceGapMs);
      else await new Promise((resolve) => setImmediate(resolve));
    }
  }
}
