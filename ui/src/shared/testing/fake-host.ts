// A stand-in for the desktop host's command bridge in unit tests: it answers commands from a
// table of handlers and records every call, so that a test can check both what the page asked
// and in which order.
export type HostCall = { name: string; args: Record<string, unknown>; at: number };
export type HostHandler = (args: Record<string, unknown>) => unknown;

export class FakeHost {
  calls: HostCall[] = [];
  handlers: Record<string, HostHandler> = {};

  constructor(handlers: Record<string, HostHandler> = {}) {
    this.handlers = { ...handlers };
  }

  install(): this {
    window.webkit = {
      messageHandlers: {
        velkari: {
          postMessage: async (message: unknown) => {
            const {
              cmd,
              facility,
              args = {},
            } = message as {
              cmd?: string;
              facility?: string;
              args?: Record<string, unknown>;
            };
            const name = cmd ?? `facility:${facility}`;
            this.calls.push({ name, args, at: Date.now() });
            const handler = this.handlers[name];
            // The host rejects with a plain text, which WebKit hands over as an Error.
            if (!handler) throw new Error(`Unknown command: ${name}`);
            try {
              // The host answers with the result's JSON text; a handler without a result stands
              // for a command that answers null.
              return JSON.stringify((await handler(args)) ?? null);
            } catch (failure) {
              throw failure instanceof Error ? failure : new Error(String(failure));
            }
          },
        },
      },
    };
    return this;
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }
}

export function uninstallHost() {
  delete window.webkit;
}
