// Diagram views for answers. The markdown renderer loads the two components on first use; the
// model and the loader are exported for tests and benchmarks.
export { MermaidDiagram, type MermaidDiagramProps } from "./mermaid-diagram";
export { ArchDiagram, type ArchDiagramProps } from "./arch-diagram";
export { parseArchitecture, repairJson } from "./arch-model";
export { layoutArchitecture } from "./arch-layout";
