import { describe, expect, it } from "vitest";
import { classifyImageSource } from "./image-source";

describe("classifyImageSource", () => {
  it.each<[string, unknown, object]>([
    ["PNG data", "data:image/png;base64,AAAA", { kind: "inline" }],
    ["JPEG data in capitals", "DATA:IMAGE/JPEG;base64,AAAA", { kind: "inline" }],
    ["GIF and WebP data", "data:image/webp,xyz", { kind: "inline" }],
    ["SVG data, a document format", "data:image/svg+xml;base64,PHN2Zz4=", { kind: "refused" }],
    ["HTML data", "data:text/html,<script>1</script>", { kind: "refused" }],
    ["an https address", "https://img.example:8443/a.png?q=1", { kind: "remote", host: "img.example:8443" }],
    ["a plain http address", "http://img.example/a.png", { kind: "refused" }],
    ["a script address", "javascript:alert(1)", { kind: "refused" }],
    ["a file address", "file:///etc/passwd", { kind: "refused" }],
    ["the app's own scheme", "velkari://localhost/assets/x.png", { kind: "refused" }],
    ["a relative path", "/assets/x.png", { kind: "refused" }],
    ["not a text", 42, { kind: "refused" }],
  ])("%s", (_name, src, expected) => {
    expect(classifyImageSource(src)).toMatchObject(expected);
  });
});
