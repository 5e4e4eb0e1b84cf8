// View state the keyboard shortcuts change from outside the components that draw it: whether the
// list of shortcuts is open and whether the chat's sidebar is hidden.
import { create } from "zustand";

type ShortcutState = {
  sheetOpen: boolean;
  sidebarHidden: boolean;
  openSheet: () => void;
  closeSheet: () => void;
  toggleSidebar: () => void;
  showSidebar: () => void;
};

export const useShortcutState = create<ShortcutState>()((set) => ({
  sheetOpen: false,
  sidebarHidden: false,
  openSheet: () => set({ sheetOpen: true }),
  closeSheet: () => set({ sheetOpen: false }),
  toggleSidebar: () => set((s) => ({ sidebarHidden: !s.sidebarHidden })),
  showSidebar: () => set({ sidebarHidden: false }),
}));
