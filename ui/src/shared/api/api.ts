// The client of the Velkari service's JSON endpoints: one request helper and one thin operation
// per endpoint. The client decides nothing: every failure goes back to the caller, which knows
// whether to show it, swallow it or sign the user out.
import { serviceOrigin } from "./config";
import type {
  DeviceCode,
  DeviceToken,
  Preferences,
  PairingStart,
  PairingStatus,
  Session,
  StoredMessage,
  Usage,
  User,
} from "./records";
import { apiMultipart, apiRequest, serviceFetch } from "./request";

export type * from "./records";
export * from "./request";

// Ids, codes and tokens come from the service or from the user's data; encoding them keeps a
// stray "/", "?", "#" or "&" from turning one request into another.
const seg = encodeURIComponent;

// ---- Operations, one per endpoint ----

export function getMe(token: string, options: { timeoutMs?: number } = {}): Promise<{ user: User }> {
  return apiRequest("/auth/me", { token, timeoutMs: options.timeoutMs });
}

export function getPreferences(token: string): Promise<{ preferences: Preferences }> {
  return apiRequest("/auth/preferences", { token });
}

export async function savePreferences(token: string, preferences: Preferences): Promise<void> {
  await apiRequest("/auth/preferences", { method: "PUT", token, body: JSON.stringify(preferences) });
}

export function pairInit(): Promise<PairingStart> {
  return apiRequest("/machines/pair/init", { method: "POST" });
}

export async function pairClaim(token: string, code: string, machineName: string, deviceId: string): Promise<void> {
  await apiRequest("/machines/pair/claim", {
    method: "POST",
    token,
    body: JSON.stringify({ code, machine_name: machineName, device_id: deviceId }),
  });
}

export function pairStatus(pairingToken: string): Promise<PairingStatus> {
  return apiRequest(`/machines/pair/status?token=${seg(pairingToken)}`);
}

export function listSessions(token: string): Promise<{ sessions: Session[] }> {
  return apiRequest("/sessions", { token });
}

export function createSession(token: string, record: Record<string, unknown>): Promise<{ session: Session }> {
  return apiRequest("/sessions", { method: "POST", token, body: JSON.stringify(record) });
}

export function getSessionMessages<Content = unknown>(
  token: string,
  sessionId: string,
): Promise<{ messages: StoredMessage<Content>[] }> {
  return apiRequest(`/sessions/${seg(sessionId)}/messages`, { token });
}

/** `clientId` names the message for the service, so that a save repeated after a lost answer is
 *  stored once (a service that does not know the field ignores it). */
export async function saveMessage(
  token: string,
  sessionId: string,
  role: string,
  content: unknown,
  clientId?: string,
): Promise<void> {
  await apiRequest(`/sessions/${seg(sessionId)}/messages`, {
    method: "POST",
    token,
    body: JSON.stringify(clientId === undefined ? { role, content } : { role, content, client_id: clientId }),
  });
}

export async function deleteSession(token: string, sessionId: string): Promise<void> {
  await apiRequest(`/sessions/${seg(sessionId)}`, { method: "DELETE", token });
}

export async function pinSession(token: string, sessionId: string, pinned: boolean): Promise<void> {
  await apiRequest(`/sessions/${seg(sessionId)}/pin`, { method: "PATCH", token, body: JSON.stringify({ pinned }) });
}

export function getUsage(token: string): Promise<Usage> {
  return apiRequest("/usage/me", { token });
}

/**
 * Has the service transcribe a recording. The language is the interface's ("ru" or "en"), so an
 * English speaker is not transcribed as Russian.
 */
export function transcribeAudio(
  token: string,
  audio: Blob,
  fileName: string,
  lang: string,
  signal?: AbortSignal,
): Promise<{ text?: unknown }> {
  const form = new FormData();
  // A File carries its name in every FormData implementation; a Blob with a name argument does not.
  form.append("file", new File([audio], fileName, { type: audio.type }));
  return apiMultipart(`/audio/transcribe?lang=${seg(lang)}`, form, { token, signal });
}

// ---- The device-code sign-in, which has its own error convention ----

/** Asks for a device code. Any non-2xx status is reported as "Connection error". */
export async function requestDeviceCode(): Promise<DeviceCode> {
  const response = await serviceFetch(serviceOrigin() + "/auth/device-code", { method: "POST" });
  if (!response.ok) throw new Error("Connection error");
  return (await response.json()) as DeviceCode;
}

/** Asks whether a device code was approved. The body is read whatever the status. */
export async function pollDeviceToken(code: string): Promise<DeviceToken> {
  const response = await serviceFetch(`${serviceOrigin()}/auth/device-token?code=${seg(code)}`);
  return (await response.json()) as DeviceToken;
}
