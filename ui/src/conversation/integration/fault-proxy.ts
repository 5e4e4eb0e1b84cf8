// A TCP proxy on the loopback interface that stands between the relay client and the reference
// service and misbehaves on request the way real networks do: it resets links, ends them without
// a WebSocket close, swallows bytes while keeping the sockets open, refuses new connections, and
// hands bytes on late or in many small pieces. It knows nothing of WebSocket framing, so every
// frame boundary the client sees comes from the client's own parser, as behind a real router.

import net from "node:net";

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
};

export class FaultProxy {
  /** The time of every connection the proxy was asked for, refused ones included. */
  readonly attempts: number[] = [];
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
    const link: Link = { client, service, blackholed: false, ended: false };
    this.links.add(link);
    this.pipe(link, client, service);
    this.pipe(link, service, client);
  }

  private forget(link: Link): void {
    link.ended = true;
    this.links.delete(link);
  }

  private pipe(link: Link, from: net.Socket, to: net.Socket): void {
    // Chunks are handed on one after another through this chain so that shaping keeps their order.
    let chain = Promise.resolve();
    from.on("data", (chunk: Buffer) => {
      if (link.blackholed) return;
      const due = Date.now() + this.shaping.delayMs;
      chain = chain.then(() => this.handOn(link, chunk, to, due));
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
