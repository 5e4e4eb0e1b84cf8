// Generated hostile text for the property tests of the answer pipeline: every character and
// fragment the clean-up, the block parser and the inline formatter treat specially, joined in
// any order.
import fc from "fast-check";

const UUID = "3f0c9a52-7d1e-4b8e-9a61-0c2f5d7e8b14";
/** Every character the pipeline treats specially, and the white space it must tell apart. */
export const SPECIALS = [..."*`![]()|#-_•◦▪.:<>/\\\n\r \t\u00a0\u2028\u3000x0aF"];
export const FRAGMENTS = [
  ...SPECIALS,
  "**",
  "![a](",
  "![",
  "](",
  " • ",
  "• ",
  "- ",
  "1. ",
  "2) ",
  "# ",
  "### ",
  "---",
  "```",
  "```js\n",
  "\n```\n",
  "```mermaid\n",
  "| a | b |\n",
  "|---|\n",
  "<task-notification>",
  "</task-notification>",
  "<status>",
  "</result>",
  "(deadbeef)",
  " ( A1B2C3D4-0000 )",
  "deadbeef",
  "\ndeadbeef\n",
  UUID,
  "-1234",
  "word",
];

export const fragmentText = (maxLength: number) =>
  fc.array(fc.constantFrom(...FRAGMENTS), { maxLength }).map((parts) => parts.join(""));

/** A text that mixes the special fragments with arbitrary characters. */
export const mixedText = fc
  .array(fc.oneof(fc.constantFrom(...FRAGMENTS), fc.string({ maxLength: 4, unit: "grapheme" })), { maxLength: 40 })
  .map((parts) => parts.join(""));
