// Draws inline-formatted text. Every piece becomes a text node or a plain element; nothing is
// ever inserted as markup.
import { memo } from "react";
import { AnswerImage } from "./answer-image";
import { parseInline } from "./inline";

export const InlineText = memo(function InlineText({ text }: { text: string }) {
  const nodes = parseInline(text);
  return (
    <>
      {nodes.map((node, i) => {
        switch (node.kind) {
          case "text":
            return node.text;
          case "bold":
            return <strong key={i}>{node.text}</strong>;
          case "italic":
            return (
              <em key={i} className="md-italic">
                {node.text}
              </em>
            );
          case "code":
            return (
              <code key={i} className="md-inline-code">
                {node.text}
              </code>
            );
          case "image":
            return <AnswerImage key={i} src={node.src} alt={node.alt} variant="inline" />;
        }
      })}
    </>
  );
});
