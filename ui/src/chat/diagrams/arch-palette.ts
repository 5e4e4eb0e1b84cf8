// The colours of the architecture diagram's boxes and groups, by the names a document may give
// them, for the dark page and the light one.

export const PALETTE = {
  blue: { fill: "rgba(59,130,246,0.13)", border: "#3b82f6", text: "#e0e7ff", secondary: "#93c5fd" },
  purple: { fill: "rgba(139,92,246,0.13)", border: "#8b5cf6", text: "#ede9fe", secondary: "#c4b5fd" },
  green: { fill: "rgba(34,197,94,0.13)", border: "#22c55e", text: "#dcfce7", secondary: "#86efac" },
  red: { fill: "rgba(239,68,68,0.13)", border: "#ef4444", text: "#fee2e2", secondary: "#fca5a5" },
  amber: { fill: "rgba(232,168,76,0.13)", border: "#e8a84c", text: "#fef3c7", secondary: "#fcd34d" },
  gray: { fill: "rgba(107,114,128,0.10)", border: "#6b7280", text: "#e5e7eb", secondary: "#9ca3af" },
  cyan: { fill: "rgba(6,182,212,0.13)", border: "#06b6d4", text: "#cffafe", secondary: "#67e8f9" },
  pink: { fill: "rgba(236,72,153,0.13)", border: "#ec4899", text: "#fce7f3", secondary: "#f9a8d4" },
} as const;

export type PaletteKey = keyof typeof PALETTE;

// The same hues for the light page: a pale wash, a border deep enough to see on paper, and label
// inks dark enough to read (at least 4.5:1 on the wash over the light background).
export const LIGHT_PALETTE: Record<PaletteKey, { fill: string; border: string; text: string; secondary: string }> = {
  blue: { fill: "rgba(59,130,246,0.10)", border: "#2563eb", text: "#1e3a8a", secondary: "#1d4ed8" },
  purple: { fill: "rgba(139,92,246,0.10)", border: "#7c3aed", text: "#4c1d95", secondary: "#6d28d9" },
  green: { fill: "rgba(34,197,94,0.10)", border: "#16a34a", text: "#14532d", secondary: "#15803d" },
  red: { fill: "rgba(239,68,68,0.10)", border: "#dc2626", text: "#7f1d1d", secondary: "#b91c1c" },
  amber: { fill: "rgba(232,168,76,0.14)", border: "#b45309", text: "#78350f", secondary: "#92400e" },
  gray: { fill: "rgba(107,114,128,0.08)", border: "#6b7280", text: "#1f2937", secondary: "#4b5563" },
  cyan: { fill: "rgba(6,182,212,0.10)", border: "#0891b2", text: "#164e63", secondary: "#0e7490" },
  pink: { fill: "rgba(236,72,153,0.10)", border: "#db2777", text: "#831843", secondary: "#be185d" },
};

export function paletteKey(value: unknown): PaletteKey {
  return typeof value === "string" && Object.hasOwn(PALETTE, value) ? (value as PaletteKey) : "gray";
}
