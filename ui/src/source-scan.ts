// The interface's sources as the checks of its texts read them: every module under this folder
// except the tests and the test helpers, whose texts never reach a user.
import { readdirSync } from "node:fs";
import { join, resolve } from "node:path";

export const root = resolve(__dirname);

export function sources(dir: string, ext: RegExp): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : sources(path, ext);
    return ext.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}
