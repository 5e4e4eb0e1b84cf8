// Pairing this computer with the signed-in account, shared by the sign-in completion and the
// setup screen. Each caller decides what a failed or unconfirmed pairing means for the user.
import { pairStatus, type PairingStatus } from "../shared/api/api";

export const PAIR_POLL_INTERVAL_MS = 500;
export const PAIR_POLL_REPEATS = 20;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The name under which the computer appears in the account's device list. */
export function machineName(): string {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  // The web platform's own name for the system ("Win32", "Linux x86_64"); a runtime that
  // reports none gets its client-hints platform, or a plain word, rather than empty brackets.
  const platform =
    nav?.platform || (nav as { userAgentData?: { platform?: string } } | undefined)?.userAgentData?.platform || "Unknown";
  return `Desktop (${platform})`;
}

/**
 * Asks for the pairing status until it is no longer "pending", at most 21 times, 500 ms apart,
 * and yields the last answer. Transport and service failures are passed on.
 */
export async function waitForPairing(pairingToken: string): Promise<PairingStatus> {
  let answer = await pairStatus(pairingToken);
  for (let repeats = 0; answer.status === "pending" && repeats < PAIR_POLL_REPEATS; repeats++) {
    await wait(PAIR_POLL_INTERVAL_MS);
    answer = await pairStatus(pairingToken);
  }
  return answer;
}

/** The machine token of a confirmed pairing, or null when the pairing was not confirmed. */
export function confirmedMachineToken(answer: PairingStatus): string | null {
  return answer.status === "paired" && typeof answer.machineToken === "string" && answer.machineToken !== ""
    ? answer.machineToken
    : null;
}
