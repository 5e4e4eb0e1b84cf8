// The service as tests see it: every request answered by the test, every address asked for kept.
import { vi } from "vitest";

/** Answers each request to the service with `answer`; returns the addresses asked for, in order. */
export function stubService(answer: () => Response | Promise<Response>): string[] {
  const requests: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    requests.push(url);
    return answer();
  });
  return requests;
}

/** An answer with this status and JSON body, made anew for each request. */
export const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });
