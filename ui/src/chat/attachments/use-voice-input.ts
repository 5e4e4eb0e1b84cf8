// The composer's dictation as a React hook over VoiceController; the controller lives as long as
// the screen that uses it and releases the microphone when the screen goes away.
import { useEffect, useRef, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { transcribeAudio } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { VoiceController, type VoiceDeps } from "./voice";

export type VoiceInput = {
  recording: boolean;
  seconds: number;
  start: () => void;
  stop: () => void;
};

function browserDeps(): VoiceDeps {
  const w = globalThis as unknown as Record<string, unknown>;
  const media = (globalThis.navigator as Navigator | undefined)?.mediaDevices;
  return {
    getUserMedia: media?.getUserMedia ? (constraints) => media.getUserMedia(constraints) : null,
    Recorder: (w.MediaRecorder as VoiceDeps["Recorder"]) ?? null,
    Recognition: ((w.SpeechRecognition ?? w.webkitSpeechRecognition) as VoiceDeps["Recognition"]) ?? null,
    browserLanguage: () => globalThis.navigator?.language ?? "",
    language: () => useLanguageStore.getState().lang,
    userToken: () => useAppStore.getState().userToken,
    transcribe: transcribeAudio,
    showError: (message) => useConversationStore.getState().showError?.(message, "validation"),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  };
}

/** Voice input; dictated text is handed to onText, which appends it to the composer. */
export function useVoiceInput(onText: (text: string) => void, deps: () => VoiceDeps = browserDeps): VoiceInput {
  const [view, setView] = useState({ recording: false, seconds: 0 });
  const textHandler = useRef(onText);
  textHandler.current = onText;
  const controller = useRef<VoiceController | null>(null);

  useEffect(() => {
    const voice = new VoiceController(deps(), (text) => textHandler.current(text), setView);
    controller.current = voice;
    return () => {
      voice.dispose();
      if (controller.current === voice) controller.current = null;
    };
    // The dependencies are read once per mounted screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return {
    recording: view.recording,
    seconds: view.seconds,
    start: () => void controller.current?.toggle(),
    stop: () => controller.current?.stop(),
  };
}
