// The records read from the service's answers; further keys are ignored.

export type User = { email: string; [key: string]: unknown };

export type Effort = "min" | "low" | "medium" | "high" | "max";

export type Preferences = {
  model?: string;
  thinking?: boolean;
  /** Null or empty text means "automatic". */
  effort?: Effort | "" | null;
};

export type Session = {
  id: string;
  title: string;
  mode: string;
  project_path?: string;
  machine_id?: string | null;
  pinned: boolean;
  pinned_at?: string | null;
  updated_at: string;
};

/** A stored message; its content follows the conversation model of the chat. */
export type StoredMessage<Content = unknown> = {
  id: string;
  role: string;
  content: Content;
  created_at: string;
};

export type UsageFigure = { percent: number; resets_at: string };
export type Usage = { window: UsageFigure; weekly: UsageFigure };

export type PairingStart = { pairing_code: string; pairing_token: string };
export type PairingStatus = { status: string; machineToken?: string };

export type DeviceCode = { code: string; verify_url: string };
export type DeviceToken = { status: string; token?: string; user?: User };
