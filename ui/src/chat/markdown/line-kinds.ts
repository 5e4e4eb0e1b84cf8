// What each kind of answer line looks like, decided line by line. The block walk asks these
// questions of every line, so each is a scan that stops at the first character that decides it:
// a line costs time in proportion to its length whatever it holds, and no regular expression is
// used.
import { isDigit, isSpace, onlySpacesFrom, skipSpaces } from "./chars";

export const FENCE = "```";
const HASH = 0x23;
const PIPE = 0x7c;
const BULLETS = new Set([0x2d, 0x2a, 0x2022, 0x25e6, 0x25aa]); // - * • ◦ ▪
const RULE_CHARS = new Set([0x2d, 0x2a, 0x5f]); // - * _

/**
 * Cuts a line that strings several items together with " • " into separate bullet lines: at
 * every "•" followed by white space, the cut taking the white space on both sides with it. A
 * line that already starts with a bullet is left alone, so a real list item keeps its text.
 */
export function splitBullets(line: string): string[] {
  if (!line.includes(" • ") || line.trim().startsWith("•")) return [line];
  const pieces: string[] = [];
  let pieceFrom = 0;
  for (let dot = line.indexOf("•"); dot !== -1; dot = line.indexOf("•", dot + 1)) {
    if (dot + 1 >= line.length || !isSpace(line.charCodeAt(dot + 1))) continue;
    let left = dot;
    while (left > pieceFrom && isSpace(line.charCodeAt(left - 1))) left--;
    pieces.push(line.slice(pieceFrom, left));
    pieceFrom = skipSpaces(line, dot + 1);
    dot = pieceFrom - 1;
  }
  pieces.push(line.slice(pieceFrom));
  const out: string[] = [];
  const first = pieces[0].trim();
  if (first !== "") out.push(first);
  for (let i = 1; i < pieces.length; i++) {
    const piece = pieces[i].trim();
    if (piece !== "") out.push(`• ${piece}`);
  }
  return out;
}

export function isFence(text: string): boolean {
  return text.startsWith(FENCE);
}

export function isTableLine(text: string): boolean {
  const at = skipSpaces(text, 0);
  return at < text.length && text.charCodeAt(at) === PIPE;
}

/** One to three "#" in the first column, white space, then at least one more character. */
export function headingOf(text: string): { level: 1 | 2 | 3; text: string } | null {
  let hashes = 0;
  while (hashes < text.length && text.charCodeAt(hashes) === HASH) hashes++;
  if (hashes < 1 || hashes > 3 || !isSpace(text.charCodeAt(hashes))) return null;
  const at = skipSpaces(text, hashes);
  if (at === text.length) return null;
  return { level: hashes as 1 | 2 | 3, text: text.slice(at) };
}

/** Where a bullet and its white space end, after optional leading white space; -1 without one. */
function bulletEnd(text: string): number {
  const at = skipSpaces(text, 0);
  if (!BULLETS.has(text.charCodeAt(at)) || !isSpace(text.charCodeAt(at + 1))) return -1;
  return skipSpaces(text, at + 1);
}

/** Where a number marker ("12." or "3)") and its white space end, as for bullets. */
function numberEnd(text: string): number {
  const from = skipSpaces(text, 0);
  let at = from;
  while (at < text.length && isDigit(text.charCodeAt(at))) at++;
  if (at === from) return -1;
  const mark = text.charCodeAt(at);
  if ((mark !== 0x2e && mark !== 0x29) || !isSpace(text.charCodeAt(at + 1))) return -1;
  return skipSpaces(text, at + 1);
}

export function isListItem(text: string): boolean {
  return bulletEnd(text) !== -1 || numberEnd(text) !== -1;
}

/** The item text of a list line: its bullet, then its number marker, are taken off. */
export function listItemText(text: string): string {
  const afterBullet = bulletEnd(text);
  const rest = afterBullet === -1 ? text : text.slice(afterBullet);
  const afterNumber = numberEnd(rest);
  return (afterNumber === -1 ? rest : rest.slice(afterNumber)).trim();
}

/** The alternative text and address of a line that is exactly "![alt](address)". */
export function blockImageOf(trimmed: string): { alt: string; src: string } | null {
  if (!trimmed.startsWith("![")) return null;
  const bracket = trimmed.indexOf("]", 2);
  if (bracket === -1 || trimmed.charCodeAt(bracket + 1) !== 0x28) return null;
  const paren = trimmed.indexOf(")", bracket + 2);
  if (paren !== trimmed.length - 1) return null;
  return { alt: trimmed.slice(2, bracket), src: trimmed.slice(bracket + 2, paren) };
}

/** Three or more of "-", "*" and "_", then only white space. */
export function isRule(trimmed: string): boolean {
  let at = 0;
  while (at < trimmed.length && RULE_CHARS.has(trimmed.charCodeAt(at))) at++;
  return at >= 3 && onlySpacesFrom(trimmed, at);
}
