// The sidebar's other places: the devices a question can go to, the Code projects, and signing out.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { useAppStore } from "../../conversation/app-store";
import { FakeHost } from "../../shared/testing/fake-host";
import { Sidebar } from "./sidebar";
import { answer, installSidebar, rowLabels, session } from "./sidebar-harness";

installSidebar();

describe("Sidebar", () => {
  it("tells apart machines of the same name by the end of their ids", () => {
    useConversationStore.setState({
      machines: [
        { id: "m-9f3a1c", name: "studio", online: true },
        { id: "m-77b2e0", name: "studio", online: false },
        { id: "m-laptop", name: "laptop", online: true },
      ],
    });
    render(<Sidebar />);
    const devices = within(screen.getByRole("region", { name: "Устройства" }));
    expect(devices.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("title")])).toEqual([
      ["Облако", null],
      ["studio3a1c", "studio · m-9f3a1c"],
      ["studiob2e0не в сети", "studio · m-77b2e0"],
      ["laptop", "laptop · m-laptop"],
    ]);
  });

  it("groups Code sessions by project and lists every session of the current one", async () => {
    useConversationStore.setState({ mode: "code", currentDbSessionId: "b1", currentProjectPath: "/w/beta" });
    render(<Sidebar />);
    const sessions = [
      ...Array.from({ length: 22 }, (_, i) => session(`a${i}`, { mode: "code", project_path: "/w/alpha" })),
      session("b1", { mode: "code", project_path: "/w/beta", title: "New chat" }),
      session("c", { mode: "chat" }),
    ];
    await answer("/sessions", { sessions });
    const projects = within(screen.getByRole("region", { name: /Projects|Проекты/ }));
    expect(projects.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("data-active")])).toEqual([
      ["alpha", "false"],
      ["beta", "true"],
    ]);
    expect(rowLabels()).toEqual(["beta"]);
    act(() => useConversationStore.setState({ currentDbSessionId: "a3", currentProjectPath: "/w/alpha" }));
    expect(rowLabels()).toHaveLength(22);
  });

  it("highlights no project while the main area still asks for a folder", async () => {
    useConversationStore.setState({ mode: "code", currentDbSessionId: null, currentProjectPath: null });
    render(<Sidebar />);
    await answer("/sessions", {
      sessions: [
        session("a", { mode: "code", project_path: "/w/alpha" }),
        session("b", { mode: "code", project_path: "/w/beta" }),
      ],
    });
    const projects = within(screen.getByRole("region", { name: /Projects|Проекты/ }));
    expect(projects.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["false", "false"]);
    // A folder chosen in the main area, with no stored session yet, is the highlighted one.
    act(() => useConversationStore.setState({ currentProjectPath: "/w/beta" }));
    expect(projects.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["false", "true"]);
  });

  it("asks before signing out, then signs out in order and leaves the machine token", async () => {
    const host = new FakeHost({ clear_user_token: () => null }).install();
    const signOut = vi.fn();
    useConversationStore.setState({ signOut } as never);
    render(<Sidebar />);
    const footerSignOut = () =>
      within(document.querySelector(".sidebar-footer") as HTMLElement).getByRole("button", { name: "Выйти" });
    // Cancelling, by its button or by Escape, leaves everything as it was.
    fireEvent.click(footerSignOut());
    fireEvent.click(
      within(screen.getByRole("alertdialog", { name: "Выйти из аккаунта?" })).getByRole("button", { name: "Отмена" }),
    );
    fireEvent.click(footerSignOut());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(host.calls).toEqual([]);
    expect(useAppStore.getState().screen).not.toBe("login");

    fireEvent.click(footerSignOut());
    await act(async () => {
      fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Выйти" }));
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(host.calls.map((c) => c.name)).toEqual(["clear_user_token"]);
    expect(signOut).toHaveBeenCalled();
    expect(useAppStore.getState()).toMatchObject({ userToken: null, user: null, screen: "login" });
  });

  it("lists the devices with their state and switches the target on click", async () => {
    const calls: string[] = [];
    useConversationStore.setState({
      machines: [
        { id: "m1", name: "studio", online: true },
        { id: "m2", name: "laptop", online: false },
      ],
      selectedMachineId: "m1",
      chatMode: "machine",
      setChatMode: (mode: string) => void calls.push(`setChatMode ${mode}`),
      selectMachine: (id: string) => void calls.push(`selectMachine ${id}`),
      reset: () => void calls.push("reset"),
    } as never);
    render(<Sidebar />);
    const devices = within(screen.getByRole("region", { name: /Devices|Устройства/ }));
    expect(devices.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("data-active")])).toEqual([
      ["Облако", "false"],
      ["studio", "true"],
      ["laptopне в сети", "false"],
    ]);
    fireEvent.click(devices.getByRole("button", { name: /laptop/ }));
    fireEvent.click(devices.getByRole("button", { name: "Облако" }));
    expect(calls).toEqual(["selectMachine m2", "setChatMode cloud", "reset"]);
  });
});
