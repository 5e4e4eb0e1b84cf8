// The session's cost so far, shown once the agent has made a call.
import { useConversationStore } from "./conversation-store";
import { countText } from "../shared/i18n/i18n";
import { formatCost } from "./context-estimate";
import { API_CALLS } from "./strings";

export function CostBadge() {
  const calls = useConversationStore((s) => s.sessionCalls);
  const cost = useConversationStore((s) => s.sessionCostUsd);
  if (calls === 0) return null;
  return (
    <span className="cost-badge" data-part="cost-badge" title={countText(calls, API_CALLS)}>
      {formatCost(cost)}
    </span>
  );
}
