// Dictation. Where the web view offers a speech recogniser it transcribes live; elsewhere (the
// desktop's web view has none) the microphone is recorded and the service transcribes the
// recording. Either way the dictated text is handed to the composer, which adds it to what is
// already typed. The controller holds the microphone only while it is needed: every stream is
// stopped when a recording ends and when the screen that owns it goes away.

import { translate } from "../../shared/i18n/i18n";
import "./strings";

/** The notice for a microphone that cannot be used, in the language of the moment it is shown. */
export const microphoneUnavailable = (): string => translate("attachments.microphoneUnavailable");

/** Recording types in the order of preference, with the file name each is uploaded under. */
const RECORDING_TYPES: [string, string][] = [
  ["audio/webm;codecs=opus", "voice.webm"],
  ["audio/webm", "voice.webm"],
  ["audio/mp4", "voice.mp4"],
  ["audio/ogg;codecs=opus", "voice.ogg"],
];

/** The file name that tells the service what the recording really is. */
export function recordingFileName(mimeType: string): string {
  const type = mimeType.toLowerCase();
  if (type.startsWith("audio/mp4") || type.startsWith("video/mp4")) return "voice.mp4";
  if (type.startsWith("audio/ogg")) return "voice.ogg";
  return "voice.webm";
}

/** Whole minutes, ":" and the seconds in two digits. */
export function formatRecordingTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

type Recorder = {
  state: string;
  mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start: () => void;
  stop: () => void;
};

type RecorderClass = {
  new (stream: MediaStream, options?: { mimeType?: string }): Recorder;
  isTypeSupported?: (type: string) => boolean;
};

type Recognition = {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult:
    ((event: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null;
  onerror: (() => void) | null;
  onend: (() => void) | null;
  start: () => void;
  stop: () => void;
};

export type VoiceDeps = {
  getUserMedia: ((constraints: MediaStreamConstraints) => Promise<MediaStream>) | null;
  Recorder: RecorderClass | null;
  Recognition: (new () => Recognition) | null;
  browserLanguage: () => string;
  /** The interface language, which the service transcribes in. */
  language: () => string;
  userToken: () => string | null;
  transcribe: (token: string, audio: Blob, fileName: string, lang: string, signal: AbortSignal) => Promise<{ text?: unknown }>;
  showError: (message: string) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
};

export type VoiceView = { recording: boolean; seconds: number };

function stopTracks(stream: MediaStream | null) {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/** One composer's dictation; `onChange` is told of every change of the recording row. */
export class VoiceController {
  private view: VoiceView = { recording: false, seconds: 0 };
  private stream: MediaStream | null = null;
  private recorder: Recorder | null = null;
  private recognition: Recognition | null = null;
  private tick: unknown = null;
  private upload: AbortController | null = null;
  private disposed = false;
  /** Counts presses, so that a microphone grant arriving after a later press is not used. */
  private attempt = 0;

  constructor(
    private readonly deps: VoiceDeps,
    private readonly onText: (text: string) => void,
    private readonly onChange: (view: VoiceView) => void,
  ) {}

  get state(): VoiceView {
    return this.view;
  }

  private setView(view: VoiceView) {
    this.view = view;
    if (!this.disposed) this.onChange(view);
  }

  private startTick() {
    this.stopTick();
    this.tick = this.deps.setInterval(() => this.setView({ recording: true, seconds: this.view.seconds + 1 }), 1000);
  }

  private stopTick() {
    if (this.tick !== null) this.deps.clearInterval(this.tick);
    this.tick = null;
  }

  private ended() {
    this.stopTick();
    this.setView({ recording: false, seconds: 0 });
  }

  /** The microphone button: starts dictation, or ends the one under way. */
  async toggle(): Promise<void> {
    if (this.view.recording || this.recorder || this.recognition) {
      this.stop();
      return;
    }
    const attempt = ++this.attempt;
    const { getUserMedia } = this.deps;
    let stream: MediaStream;
    try {
      if (!getUserMedia) throw new Error("no media devices");
      stream = await getUserMedia({ audio: true });
    } catch {
      if (attempt === this.attempt && !this.disposed) this.deps.showError(microphoneUnavailable());
      return;
    }
    // The screen went away or the button was pressed again while the grant was pending.
    if (attempt !== this.attempt || this.disposed) {
      stopTracks(stream);
      return;
    }
    this.stream = stream;
    if (this.deps.Recognition) this.startRecognition();
    else this.startRecording();
  }

  private startRecognition() {
    const recognition = new this.deps.Recognition!();
    recognition.lang = this.deps.browserLanguage().toLowerCase().startsWith("ru") ? "ru-RU" : "en-US";
    recognition.continuous = true;
    recognition.interimResults = false;
    recognition.onresult = (event) => {
      for (let i = event.resultIndex; i < event.results.length; i++) {
        const result = event.results[i];
        const text = result.isFinal ? result[0]?.transcript?.trim() : "";
        if (text) this.onText(text);
      }
    };
    const finish = () => {
      if (this.recognition !== recognition) return;
      this.recognition = null;
      stopTracks(this.stream);
      this.stream = null;
      this.ended();
    };
    recognition.onerror = finish;
    recognition.onend = finish;
    this.recognition = recognition;
    try {
      recognition.start();
    } catch {
      finish();
      this.deps.showError(microphoneUnavailable());
      return;
    }
    this.setView({ recording: true, seconds: 0 });
    this.startTick();
  }

  private startRecording() {
    const Recorder = this.deps.Recorder;
    const stream = this.stream!;
    let recorder: Recorder;
    try {
      if (!Recorder) throw new Error("no recorder");
      const supported = RECORDING_TYPES.find(([type]) => Recorder.isTypeSupported?.(type));
      recorder = new Recorder(stream, supported ? { mimeType: supported[0] } : undefined);
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        stopTracks(stream);
        if (this.stream === stream) this.stream = null;
        if (this.disposed || chunks.length === 0) return;
        const type = recorder.mimeType || chunks[0].type || "audio/webm";
        void this.transcribe(new Blob(chunks, { type }), recordingFileName(type));
      };
      recorder.start();
    } catch {
      // A web view without a usable recorder cannot take dictation: say so, as for a refusal.
      stopTracks(stream);
      this.stream = null;
      this.deps.showError(microphoneUnavailable());
      return;
    }
    this.recorder = recorder;
    this.setView({ recording: true, seconds: 0 });
    this.startTick();
  }

  private async transcribe(audio: Blob, fileName: string) {
    const token = this.deps.userToken();
    if (!token) return;
    const upload = new AbortController();
    this.upload = upload;
    try {
      const answer = await this.deps.transcribe(token, audio, fileName, this.deps.language(), upload.signal);
      const text = typeof answer?.text === "string" ? answer.text.trim() : "";
      if (text && !this.disposed && !upload.signal.aborted) this.onText(text);
    } catch {
      // A failed transcription changes nothing: what was typed stays as it was.
    } finally {
      if (this.upload === upload) this.upload = null;
    }
  }

  /** Ends the dictation under way; a recording is then uploaded. */
  stop() {
    this.attempt++;
    const { recorder, recognition } = this;
    this.recorder = null;
    this.recognition = null;
    if (recorder && recorder.state !== "inactive") {
      try {
        recorder.stop();
      } catch {
        stopTracks(this.stream);
      }
    } else if (recognition) {
      try {
        recognition.stop();
      } catch {
        // Already ended.
      }
      stopTracks(this.stream);
      this.stream = null;
    } else {
      stopTracks(this.stream);
      this.stream = null;
    }
    this.ended();
  }

  /** The owning screen went away: release the microphone and forget any answer on its way. */
  dispose() {
    this.disposed = true;
    this.stop();
    stopTracks(this.stream);
    this.stream = null;
    this.upload?.abort();
  }
}
