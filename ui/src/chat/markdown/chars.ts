// Character tests shared by the hand-written scans of the answer pipeline. The pipeline runs on
// every streamed piece of untrusted text, so it uses plain loops whose cost is one look at each
// character instead of regular expressions, whose backtracking can turn a crafted line into
// seconds of work in the window's engine.

/** Exactly the characters that `\s` and `String.prototype.trim` treat as white space. */
export function isSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** The characters after which a line begins, as the multi-line `^` and `$` of JavaScript see it. */
export function isLineTerminator(code: number): boolean {
  return code === 0x0a || code === 0x0d || code === 0x2028 || code === 0x2029;
}

export function isDigit(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

export function isLowerHex(code: number): boolean {
  return isDigit(code) || (code >= 0x61 && code <= 0x66);
}

export function isHex(code: number): boolean {
  return isLowerHex(code) || (code >= 0x41 && code <= 0x46);
}

/** The first index at or after `from` whose character is not white space (the length when none). */
export function skipSpaces(text: string, from: number): number {
  let at = from;
  while (at < text.length && isSpace(text.charCodeAt(at))) at++;
  return at;
}

/** Whether every character of `text` from `from` on is white space. */
export function onlySpacesFrom(text: string, from: number): boolean {
  return skipSpaces(text, from) === text.length;
}

/** Whether `count` characters of `text` from `from` on all pass `test`. */
export function runOf(text: string, from: number, count: number, test: (code: number) => boolean): boolean {
  if (from + count > text.length) return false;
  for (let i = from; i < from + count; i++) if (!test(text.charCodeAt(i))) return false;
  return true;
}
