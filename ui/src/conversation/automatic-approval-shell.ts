// Which shell commands automatic approval may run without asking. Shell text cannot be made safe
// by looking for bad words in it: quoting, escapes, variables and substitutions rebuild any word
// from harmless pieces. So the rule is the other way round: a command is run on its own only when
// it is one of a few read-only programs, written in a plain form whose words the page can read
// exactly as the shell (POSIX sh, or cmd.exe on Windows) will, with every argument checked. Any
// other text, however harmless it may be, waits for the user.
import { isInsideProject, pathStyleOf, type PathStyle } from "./automatic-approval-paths";

type Word = { text: string; quoted: boolean };

// Characters a bare word may hold: none of them means anything to sh or to cmd.exe. A tilde is
// allowed only inside a word (`HEAD~1`), where sh does not expand it.
const BARE = /[A-Za-z0-9_\-./=,:@+~]/;
// Characters a quoted word may hold. Single quotes are no quotes to cmd.exe, so nothing that
// chains, redirects or expands there (& | < > ^ % ! ( )) may appear inside them either.
const QUOTED = /[A-Za-z0-9_\-./=,:@+~ *?[\]{}#]/;

/** The words of a command as the shell will see them, or null for any form that is not plain. */
export function plainWords(command: string, style: PathStyle = "posix"): Word[] | null {
  const words: Word[] = [];
  let current: Word | null = null;
  for (let i = 0; i < command.length; i++) {
    const c = command[i];
    if (c === " ") {
      if (current) words.push(current);
      current = null;
      continue;
    }
    current ??= { text: "", quoted: false };
    if (c === "'" || c === '"') {
      const end = command.indexOf(c, i + 1);
      if (end < 0) return null;
      const inner = command.slice(i + 1, end);
      for (const q of inner) if (!QUOTED.test(q)) return null;
      current.text += inner;
      current.quoted = true;
      i = end;
      continue;
    }
    // A backslash escapes in sh but is the path separator of cmd.exe, which has no escapes; it
    // is read as a separator only in a project on Windows and never in the program's name.
    const separator = c === "\\" && style === "windows" && words.length > 0;
    if (!BARE.test(c) && !separator) return null;
    if (c === "~" && current.text === "" && !current.quoted) return null;
    current.text += c;
  }
  if (current) words.push(current);
  return words;
}

type Check = (args: Word[], projectPath: string) => boolean;

const isOption = (word: Word) => word.text.startsWith("-");
const isNumber = (text: string) => /^[0-9]{1,9}$/.test(text);
const inside = (word: Word, projectPath: string) => isInsideProject(word.text, projectPath);

/** Short options made only of the given letters, such as `-la`. */
const flagsOf = (letters: string) => (text: string) => new RegExp(`^-[${letters}]+$`).test(text);

/**
 * Arguments of a program that takes option letters and then files: each option must be one of
 * the allowed forms (a value option takes the next word, which must be a number) and each other
 * word a path inside the project. After `--` every word is a path.
 */
function filesAfterOptions(flags: (text: string) => boolean, valueOptions: readonly string[] = []): Check {
  return (args, projectPath) => {
    for (let i = 0; i < args.length; i++) {
      const word = args[i];
      if (word.text === "--") return args.slice(i + 1).every((w) => inside(w, projectPath));
      if (!isOption(word)) {
        if (!inside(word, projectPath)) return false;
        continue;
      }
      if (flags(word.text)) continue;
      const value = valueOptions.find((option) => word.text.startsWith(option));
      if (value === undefined) return false;
      const attached = word.text.slice(value.length);
      if (attached !== "") {
        if (!isNumber(attached)) return false;
      } else if (i + 1 >= args.length || !isNumber(args[++i].text)) {
        return false;
      }
    }
    return true;
  };
}

const lineCount = (text: string) => /^-[0-9]{1,9}$/.test(text) || /^-[qv]+$/.test(text);

// `grep -R` follows links out of the project and `-f` reads patterns from any file; neither is
// in the list. The first word that is not an option is the pattern, unless `-e` gave one.
function grepCheck(args: Word[], projectPath: string): boolean {
  let pattern = false;
  for (let i = 0; i < args.length; i++) {
    const word = args[i];
    if (isOption(word) && word.text !== "-" && word.text !== "--") {
      if (/^-[rniIlLvwcEFHhosxqZ]+$/.test(word.text)) continue;
      if (/^-[ABCm][0-9]{1,9}$/.test(word.text)) continue;
      if (/^-[ABCm]$/.test(word.text) && i + 1 < args.length && isNumber(args[i + 1].text)) {
        i++;
        continue;
      }
      if (word.text === "-e" && i + 1 < args.length) {
        pattern = true;
        i++;
        continue;
      }
      if (/^--(include|exclude|exclude-dir)=/.test(word.text)) continue;
      return false;
    }
    if (word.text === "--") {
      const rest = args.slice(i + 1);
      if (!pattern && rest.length > 0) rest.shift();
      return rest.every((w) => inside(w, projectPath));
    }
    if (!pattern) {
      pattern = true;
      continue;
    }
    if (!inside(word, projectPath)) return false;
  }
  return pattern;
}

// `find` is a small language: only tests that read names and metadata are allowed, never an
// action that runs, deletes or writes (-exec, -ok, -delete, -fprint...), nor following links.
const FIND_TESTS_WITH_VALUE = new Set(["-name", "-iname", "-path", "-ipath", "-type", "-maxdepth", "-mindepth", "-size"]);
const FIND_TESTS = new Set(["-print", "-empty", "-o", "-or", "-a", "-and", "-not", "-prune"]);

function findCheck(args: Word[], projectPath: string): boolean {
  let i = 0;
  while (i < args.length && !isOption(args[i])) {
    if (!inside(args[i], projectPath)) return false;
    i++;
  }
  for (; i < args.length; i++) {
    const text = args[i].text;
    if (FIND_TESTS.has(text)) continue;
    if (!FIND_TESTS_WITH_VALUE.has(text) || i + 1 >= args.length) return false;
    i++;
  }
  return true;
}

// Git reads its configuration and hooks from the project, which is why automatic approval never
// writes into `.git` or any other dot-folder. Only reading subcommands, with no options before
// the subcommand (-c, -C, --exec-path...) and only options that print, are allowed.
const GIT_OPTIONS: Record<string, readonly string[]> = {
  status: ["-s", "--short", "-b", "--branch", "--porcelain", "--porcelain=v1", "--porcelain=v2", "--long", "-uno", "-unormal"],
  log: [
    "--oneline",
    "--stat",
    "--graph",
    "--decorate",
    "--all",
    "-p",
    "--patch",
    "--name-only",
    "--name-status",
    "--reverse",
    "--no-merges",
  ],
  diff: ["--stat", "--cached", "--staged", "--name-only", "--name-status", "-p", "--patch", "--shortstat", "--no-color"],
  show: ["--stat", "--name-only", "--name-status", "--oneline", "-p", "--patch", "--no-patch", "-s"],
};

function gitCheck(args: Word[], projectPath: string): boolean {
  const [sub, ...rest] = args;
  if (!sub || sub.quoted || !Object.hasOwn(GIT_OPTIONS, sub.text)) return false;
  const options = GIT_OPTIONS[sub.text];
  let paths = false;
  for (let i = 0; i < rest.length; i++) {
    const text = rest[i].text;
    if (paths || !text.startsWith("-")) {
      // Revisions and paths alike: a word that would leave the project as a path is refused.
      if (!inside(rest[i], projectPath)) return false;
      continue;
    }
    if (text === "--") {
      paths = true;
      continue;
    }
    if (options.includes(text)) continue;
    if (sub.text === "log" && (/^-[0-9]{1,9}$/.test(text) || /^--max-count=[0-9]{1,9}$/.test(text))) continue;
    if (sub.text === "log" && text === "-n" && i + 1 < rest.length && isNumber(rest[i + 1].text)) {
      i++;
      continue;
    }
    return false;
  }
  return true;
}

/** The read-only programs and what each may be given. */
const READ_ONLY_COMMANDS: Record<string, Check> = {
  pwd: (args) => args.length === 0,
  echo: () => true,
  ls: filesAfterOptions(flagsOf("aAlhRrtS1dFGip")),
  cat: filesAfterOptions(flagsOf("AbeEnstTuv")),
  head: filesAfterOptions(lineCount, ["-n", "-c"]),
  // `tail -f` never ends, so it is not among the forms.
  tail: filesAfterOptions(lineCount, ["-n", "-c"]),
  wc: filesAfterOptions(flagsOf("lwcmL")),
  grep: grepCheck,
  find: findCheck,
  git: gitCheck,
};

// cmd.exe's own listing and printing, for a daemon on Windows; their switches start with "/",
// which on any other system would be a path.
const WINDOWS_COMMANDS: Record<string, Check> = {
  dir: (args, projectPath) => args.every((w) => /^\/[bswaol]$/i.test(w.text) || inside(w, projectPath)),
  type: (args, projectPath) => args.length > 0 && args.every((w) => inside(w, projectPath)),
};

/** True when `command` is a read-only command that may run inside `projectPath` without asking. */
export function isReadOnlyCommand(command: unknown, projectPath: string | null | undefined): boolean {
  if (typeof command !== "string" || typeof projectPath !== "string" || projectPath === "") return false;
  const style = pathStyleOf(projectPath);
  const words = plainWords(command, style);
  if (words === null || words.length === 0) return false;
  const [program, ...args] = words;
  if (program.quoted) return false;
  if (Object.hasOwn(READ_ONLY_COMMANDS, program.text)) return READ_ONLY_COMMANDS[program.text](args, projectPath);
  if (style === "windows" && Object.hasOwn(WINDOWS_COMMANDS, program.text))
    return WINDOWS_COMMANDS[program.text](args, projectPath);
  return false;
}
