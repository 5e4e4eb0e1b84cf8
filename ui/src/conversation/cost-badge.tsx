// The session's cost so far, shown once the agent has made a call.
import { useConversationStore } from "./conversation-store";
import { formatCost } from "./context-estimate";

export function CostBadge() {
  const calls = useConversationStore((s) => s.sessionCalls);
  const cost = useConversationStore((s) => s.sessionCostUsd);
  if (calls === 0) return null;
  return (
    <span className="cost-badge" data-part="cost-badge" title={`${calls} API calls`}>
      {formatCost(cost)}
    </span>
  );
}
