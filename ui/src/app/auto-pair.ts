// Pairing the computer anew after a sign-in, so that the daemon gets a machine token of the
// account now signed in.
import { pairClaim, pairInit } from "../shared/api/api";
import { useAppStore } from "../conversation/app-store";
import { getDeviceId, writeMachineToken } from "../shared/host/host";
import { confirmedMachineToken, machineName, waitForPairing } from "./pairing";

/**
 * Pairs the computer anew after a sign-in. Nothing here stops the sign-in: a pairing that fails
 * or stays unconfirmed leaves the stored machine token as it was.
 */
export async function autoPair(token: string): Promise<void> {
  try {
    const deviceId = await getDeviceId();
    const { pairing_code, pairing_token } = await pairInit();
    await pairClaim(token, pairing_code, machineName(), deviceId);
    const machineToken = confirmedMachineToken(await waitForPairing(pairing_token));
    if (machineToken !== null) {
      await writeMachineToken(machineToken);
      useAppStore.getState().setMachineToken(true);
    }
  } catch (error) {
    console.warn("Auto-pairing failed:", error);
  }
}
