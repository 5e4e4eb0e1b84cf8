#include "relay_transcript.h"

#include <string>

namespace velkari::service {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Long tool output would bloat every stored conversation; the desktop shows only the start of
// it anyway, so the stored copy is cut too, on a UTF-8 character boundary.
constexpr std::size_t k_max_stored_result_bytes = 16uz * 1024;

std::string cut_result(std::string text)
{
    if (text.size() <= k_max_stored_result_bytes)
        return text;
    std::size_t end = k_max_stored_result_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    text += "\n... (truncated)";
    return text;
}

template <class Json> std::string string_field(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->template get<std::string>();
}

void close_tool(json& block, std::int64_t now_ms)
{
    if (block.value("type", "") != "tool_use" || block.value("status", "") != "running")
        return;
    block["status"] = "success";
    block["durationMs"] = now_ms - block.value("startedAt", now_ms);
}

void finish_tool(json& block, const ordered_json& event, const char* result_key, bool is_error, std::int64_t now_ms)
{
    block["status"] = is_error ? "error" : "success";
    block["result"] = cut_result(string_field(event, result_key));
    block["durationMs"] = now_ms - block.value("startedAt", now_ms);
}

void append_piece(json& blocks, const char* type, const char* key, const std::string& piece, std::int64_t now_ms)
{
    if (!blocks.empty() && blocks.back().value("type", "") == type) {
        blocks.back()[key] = blocks.back().value(key, "") + piece;
        return;
    }
    json block = { { "type", type }, { key, piece } };
    if (std::string_view(type) == "thinking")
        block["startedAt"] = now_ms;
    blocks.push_back(std::move(block));
}

}

RelayTranscript::Agent* RelayTranscript::find_agent(const std::string& id)
{
    for (auto& agent : m_agents)
        if (agent.id == id)
            return &agent;
    return nullptr;
}

std::vector<json> RelayTranscript::take_message(std::int64_t now_ms)
{
    if (m_blocks.empty())
        return {};
    for (auto& block : m_blocks)
        close_tool(block, now_ms);
    json content = { { "blocks", std::move(m_blocks) } };
    m_blocks = json::array();
    return { std::move(content) };
}

std::vector<json> RelayTranscript::apply(const ordered_json& event, std::int64_t now_ms)
{
    if (!event.is_object())
        return {};
    const std::string kind = string_field(event, "kind");

    if (kind == "text_delta") {
        const std::string text = string_field(event, "text");
        if (text.empty())
            return {};
        // As on the desktop, answer text after a tool means the tool has finished.
        for (auto& block : m_blocks)
            close_tool(block, now_ms);
        append_piece(m_blocks, "text", "text", text, now_ms);
    } else if (kind == "thinking_delta") {
        append_piece(m_blocks, "thinking", "thinking", string_field(event, "text"), now_ms);
    } else if (kind == "tool_use_start") {
        m_blocks.push_back(
            { { "type", "tool_use" }, { "toolUseId", string_field(event, "toolUseId") }, { "name", string_field(event, "name") },
                { "input", json(event.value("input", ordered_json::object())) }, { "status", "running" }, { "startedAt", now_ms } });
    } else if (kind == "tool_use_result" || kind == "permission_denied") {
        const bool denied = kind == "permission_denied";
        const std::string id = string_field(event, "toolUseId");
        for (auto& block : m_blocks)
            if (block.value("type", "") == "tool_use" && block.value("toolUseId", "") == id)
                finish_tool(block, event, denied ? "reason" : "result", denied || event.value("isError", false), now_ms);
    } else if (kind == "agent_spawned") {
        const std::string id = string_field(event, "agentId");
        if (!find_agent(id))
            m_agents.push_back({ id, string_field(event, "agentType"), string_field(event, "description"), now_ms, json::array() });
    } else if (kind == "agent_child_tool_start") {
        if (auto* agent = find_agent(string_field(event, "agentId")))
            agent->child_blocks.push_back(
                { { "type", "tool_use" }, { "toolUseId", string_field(event, "toolUseId") }, { "name", string_field(event, "name") },
                    { "input", json(event.value("input", ordered_json::object())) }, { "status", "running" }, { "startedAt", now_ms } });
    } else if (kind == "agent_child_tool_result") {
        if (auto* agent = find_agent(string_field(event, "agentId"))) {
            const std::string id = string_field(event, "toolUseId");
            for (auto& block : agent->child_blocks)
                if (block.value("toolUseId", "") == id)
                    finish_tool(block, event, "result", event.value("isError", false), now_ms);
        }
    } else if (kind == "agent_completed") {
        auto* agent = find_agent(string_field(event, "agentId"));
        if (!agent)
            return {};
        // The desktop shows a finished sub-agent as a report message of its own, after the
        // part of the answer that came before it; the stored conversation keeps that shape.
        auto messages = take_message(now_ms);
        for (auto& block : agent->child_blocks)
            close_tool(block, now_ms);
        const bool failed = event.value("isError", false);
        json report = { { "type", "agent" }, { "agentId", agent->id }, { "agentType", agent->type }, { "description", agent->description },
            { "agentStatus", failed ? "failed" : "completed" }, { "agentDurationMs", event.value("durationMs", 0) },
            { "agentToolUseCount", event.value("toolUseCount", 0) }, { "childBlocks", std::move(agent->child_blocks) },
            { "startedAt", agent->started_at } };
        // A copy: agent points into m_agents, whose elements move while they are erased.
        const std::string finished = agent->id;
        std::erase_if(m_agents, [&](const Agent& a) { return a.id == finished; });
        messages.push_back({ { "blocks", json::array({ std::move(report) }) } });
        return messages;
    } else if (kind == "turn_complete" || kind == "error") {
        return take_message(now_ms);
    }
    return {};
}

std::vector<json> RelayTranscript::cancel(std::int64_t now_ms)
{
    for (auto& block : m_blocks)
        if (block.value("type", "") == "tool_use" && block.value("status", "") == "running") {
            block["status"] = "error";
            block["result"] = "Cancelled by the user";
            block["durationMs"] = now_ms - block.value("startedAt", now_ms);
        }
    return finish(now_ms);
}

std::vector<json> RelayTranscript::finish(std::int64_t now_ms)
{
    m_agents.clear();
    return take_message(now_ms);
}

}
