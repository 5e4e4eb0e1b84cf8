// The devices a conversation can go to: the cloud model and every paired machine.
import { Cloud, Monitor } from "lucide-react";
import { useMemo } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { translate } from "../../shared/i18n/i18n";
import { machineTags } from "./session-list-logic";
import "./strings";
import "./sidebar.css";

export function Devices() {
  const machines = useConversationStore((s) => s.machines);
  const selected = useConversationStore((s) => s.selectedMachineId);
  const chatMode = useConversationStore((s) => s.chatMode);
  // Two machines may carry the same name; the end of the id tells them apart.
  const tags = useMemo(() => machineTags(machines), [machines]);
  const chooseCloud = () => {
    const store = useConversationStore.getState();
    store.setChatMode("cloud");
    store.reset();
  };
  const chooseMachine = (id: string) => {
    const store = useConversationStore.getState();
    if (store.chatMode !== "machine") store.setChatMode("machine");
    store.selectMachine(id);
  };
  return (
    <section className="sidebar-section" aria-label={translate("sidebar.devices")}>
      <h2 className="sidebar-heading">{translate("sidebar.devices")}</h2>
      <button
        type="button"
        className="sidebar-entry"
        data-active={chatMode === "cloud"}
        aria-current={chatMode === "cloud"}
        onClick={chooseCloud}
      >
        <span className="device-dot" data-online="true" aria-hidden="true" />
        <Cloud size={14} className="sidebar-entry-icon" aria-hidden="true" />
        <span className="sidebar-entry-label">{translate("sidebar.cloud")}</span>
      </button>
      {machines.map((machine) => {
        const active = chatMode === "machine" && machine.id === selected;
        return (
          <button
            type="button"
            key={machine.id}
            className="sidebar-entry"
            data-active={active}
            aria-current={active}
            title={`${machine.name} · ${machine.id}`}
            onClick={() => chooseMachine(machine.id)}
          >
            <span className="device-dot" data-online={machine.online} aria-hidden="true" />
            <Monitor size={14} className="sidebar-entry-icon" aria-hidden="true" />
            <span className="sidebar-entry-label">{machine.name}</span>
            {tags.has(machine.id) && <span className="device-tag">{tags.get(machine.id)}</span>}
            {!machine.online && <span className="device-offline">{translate("sidebar.offline")}</span>}
          </button>
        );
      })}
    </section>
  );
}
