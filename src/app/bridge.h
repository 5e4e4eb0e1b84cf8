#pragma once

// The command bridge as every shell sees it: one message from the page, as JSON text, is either
// answered at once (a command's outcome, or a refusal) or becomes a facility request that the
// shell carries out. The gate (the app's own origin, the main frame), the message's shape and the
// {cmd | facility} routing live here, so each platform's shell only converts its web view's
// values to and from text.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "app/dispatch.h"
#include "app/facilities.h"
#include "app/rules.h"

namespace velkari::app {

// Answers one command call, at once or with work for the worker thread; nullopt when the name
// is not a command, which the bridge then answers as an unknown command.
using CommandHandler = std::function<std::optional<Reply>(std::string_view name, const Json& args)>;

// Who posted the message: the URL of the page and the frame it came from, as the web view
// reports them.
struct BridgeSender {
    std::string_view page_url;
    Frame frame;
};

struct BridgeEnds {
    std::string_view app_origin; // the only origin the bridge answers
    std::span<const FacilityGroup> facilities; // the groups the shell registered
    const CommandHandler& commands;
};

// The answer to send back now, a checked facility request for the shell to run and answer
// itself, or a command's work for the shell to run off the window's thread and answer when done.
using BridgeRoute = std::variant<Outcome, FacilityRequest, DeferredWork>;

// message_json is the message as the web view serialised it; empty when it could not.
BridgeRoute route_message(const BridgeEnds& ends, const BridgeSender& sender, std::string_view message_json);
// The same for a message the shell has already decoded (one inside an envelope of its own).
BridgeRoute route_decoded_message(const BridgeEnds& ends, const BridgeSender& sender, const Json& message);

}
