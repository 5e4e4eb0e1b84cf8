// The one text that every screen shows when the service cannot be reached, in place of the web
// engine's own words ("Failed to fetch", "Load failed"), which differ between engines and tell
// the user nothing. The origin is part of it, so that a wrong address is easy to see.
import { serviceOrigin } from "./config";
import { translateWith } from "../i18n/i18n";

export function unreachableText(): string {
  return translateWith("network.unreachable", { origin: serviceOrigin() });
}
