// Builds the chat screen bench page with the settings all UI bench pages share.
import { benchPageConfig } from "../ui-page.vite.mjs";

export default benchPageConfig(import.meta.url);
