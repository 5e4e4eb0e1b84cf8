import { describe, expect, it, vi } from "vitest";
import {
  formatRecordingTime,
  microphoneUnavailable,
  recordingFileName,
  VoiceController,
  type VoiceDeps,
  type VoiceView,
} from "./voice";

describe("recording time and file name", () => {
  it.each([
    [0, "0:00"],
    [9, "0:09"],
    [65, "1:05"],
    [600, "10:00"],
  ])("%i s → %s", (seconds, text) => expect(formatRecordingTime(seconds)).toBe(text));

  it.each([
    ["audio/webm;codecs=opus", "voice.webm"],
    ["audio/mp4; codecs=mp4a", "voice.mp4"],
    ["audio/ogg", "voice.ogg"],
    ["", "voice.webm"],
  ])("%j is uploaded as %s", (type, name) => expect(recordingFileName(type)).toBe(name));
});

/** A microphone, recorder and clock under the test's control. */
function rig(options: { refuse?: boolean; chunks?: Blob[]; supported?: string[]; recognition?: boolean } = {}) {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  const recorders: { options?: { mimeType?: string }; stop: () => void }[] = [];
  class FakeRecorder {
    static isTypeSupported = (type: string) => (options.supported ?? ["audio/mp4"]).includes(type);
    state = "inactive";
    mimeType: string;
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    constructor(
      _stream: MediaStream,
      public options?: { mimeType?: string },
    ) {
      this.mimeType = options?.mimeType ?? "audio/webm";
      recorders.push(this);
    }
    start() {
      this.state = "recording";
    }
    stop() {
      this.state = "inactive";
      for (const data of options.chunks ?? [new Blob(["sound"])]) this.ondataavailable?.({ data });
      queueMicrotask(() => this.onstop?.());
    }
  }
  let tick: (() => void) | null = null;
  const transcribe = vi.fn(async (_t: string, _a: Blob, _n: string, lang: string) => ({ text: ` heard in ${lang} ` }));
  const errors: string[] = [];
  const deps: VoiceDeps = {
    getUserMedia: async () => {
      if (options.refuse) throw new DOMException("denied", "NotAllowedError");
      return stream;
    },
    Recorder: FakeRecorder,
    Recognition: null,
    browserLanguage: () => "ru-RU",
    language: () => "en",
    userToken: () => "tok",
    transcribe,
    showError: (message) => errors.push(message),
    setInterval: (fn) => ((tick = fn), 1),
    clearInterval: () => (tick = null),
  };
  const texts: string[] = [];
  const views: VoiceView[] = [];
  const voice = new VoiceController(
    deps,
    (text) => texts.push(text),
    (view) => views.push(view),
  );
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    voice,
    track,
    recorders,
    transcribe,
    errors,
    texts,
    views,
    tickSeconds: (n: number) => {
      for (let i = 0; i < n; i++) tick?.();
    },
    settle,
    hasTick: () => tick !== null,
  };
}

describe("VoiceController recording", () => {
  it("records, counts seconds, uploads in the interface language and hands the trimmed text on", async () => {
    const r = rig();
    await r.voice.toggle();
    expect(r.voice.state.recording).toBe(true);
    expect(r.recorders[0].options).toEqual({ mimeType: "audio/mp4" });
    r.tickSeconds(65);
    expect(formatRecordingTime(r.voice.state.seconds)).toBe("1:05");
    await r.voice.toggle();
    await r.settle();
    expect(r.voice.state).toEqual({ recording: false, seconds: 0 });
    expect(r.hasTick()).toBe(false);
    expect(r.track.stop).toHaveBeenCalled();
    expect(r.transcribe).toHaveBeenCalledWith("tok", expect.any(Blob), "voice.mp4", "en", expect.any(AbortSignal));
    expect(r.texts).toEqual(["heard in en"]);
  });

  it("sends nothing when no audio data arrived", async () => {
    const r = rig({ chunks: [new Blob([])] });
    await r.voice.toggle();
    r.voice.stop();
    await r.settle();
    expect(r.transcribe).not.toHaveBeenCalled();
    expect(r.track.stop).toHaveBeenCalled();
  });

  it("tells a refused microphone as a local error and does not record", async () => {
    const r = rig({ refuse: true });
    await r.voice.toggle();
    expect(r.errors).toEqual([microphoneUnavailable()]);
    expect(r.voice.state.recording).toBe(false);
    expect(r.recorders).toHaveLength(0);
  });

  it("releases the microphone and uploads nothing when the screen goes away mid-recording", async () => {
    const r = rig();
    await r.voice.toggle();
    r.voice.dispose();
    await r.settle();
    expect(r.track.stop).toHaveBeenCalled();
    expect(r.transcribe).not.toHaveBeenCalled();
    expect(r.hasTick()).toBe(false);
  });

  it("drops a transcript that arrives after the screen went away", async () => {
    const r = rig();
    let answer!: (value: { text: string }) => void;
    r.transcribe.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await r.voice.toggle();
    r.voice.stop();
    await r.settle();
    r.voice.dispose();
    answer({ text: "late" });
    await r.settle();
    expect(r.texts).toEqual([]);
  });

  it("ignores a failed transcription", async () => {
    const r = rig();
    r.transcribe.mockRejectedValueOnce(new Error("HTTP 400"));
    await r.voice.toggle();
    r.voice.stop();
    await r.settle();
    expect(r.texts).toEqual([]);
    expect(r.errors).toEqual([]);
  });
});
