#pragma once

// Turns the session events of one live agent session into the stored form of its assistant
// messages ({"blocks": [...]}), so that a stored code conversation reads back the way the
// desktop showed it while it streamed. It is pure bookkeeping: no sockets, no storage.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace velkari::service {

class RelayTranscript {
public:
    // Applies one session event. Returns the assistant messages (each a stored "content"
    // object) that became final because of it, oldest first; usually none.
    std::vector<nlohmann::json> apply(const nlohmann::ordered_json& event, std::int64_t now_ms);

    // Ends whatever the turn had produced so far (the session ended or the machine went away).
    // Returns the unfinished message, if it holds anything worth keeping.
    std::vector<nlohmann::json> finish(std::int64_t now_ms);

    // The user stopped the turn: tools still running are marked as cancelled, and what the turn
    // had produced is returned as its message. The daemon sends nothing more for that turn.
    std::vector<nlohmann::json> cancel(std::int64_t now_ms);

private:
    struct Agent {
        std::string id;
        std::string type;
        std::string description;
        std::int64_t started_at = 0;
        nlohmann::json child_blocks = nlohmann::json::array();
    };

    std::vector<nlohmann::json> take_message(std::int64_t now_ms);
    Agent* find_agent(const std::string& id);

    nlohmann::json m_blocks = nlohmann::json::array();
    std::vector<Agent> m_agents;
};

}
