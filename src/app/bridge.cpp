#include "app/bridge.h"

#include <string>

namespace velkari::app {

namespace {

Outcome refuse(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::string_view k_malformed = "Malformed bridge message: expected {cmd, args} or {facility, args}";

}

BridgeRoute route_message(const BridgeEnds& ends, const BridgeSender& sender, std::string_view message_json)
{
    // The gate comes before the message is even read, so that a foreign page learns nothing
    // about what the bridge would have accepted.
    if (!bridge_allowed(sender.page_url, sender.frame, ends.app_origin))
        return refuse("The bridge answers only the application's own page");
    // Parsed without exceptions: nothing the page sends may throw through the web view's callback.
    return route_decoded_message(ends, sender, Json::parse(message_json, nullptr, false));
}

BridgeRoute route_decoded_message(const BridgeEnds& ends, const BridgeSender& sender, const Json& call)
{
    if (!bridge_allowed(sender.page_url, sender.frame, ends.app_origin))
        return refuse("The bridge answers only the application's own page");
    if (!call.is_object())
        return refuse(std::string(k_malformed));
    const Json args = call.contains("args") ? call["args"] : Json();

    if (auto name = call.find("cmd"); name != call.end() && name->is_string()) {
        const std::string& command = name->get_ref<const std::string&>();
        std::optional<Reply> reply = ends.commands ? ends.commands(command, args) : std::nullopt;
        if (!reply)
            return refuse(unknown_command_error(command));
        // Moved, not copied: a result may be tens of megabytes.
        if (auto* work = std::get_if<DeferredWork>(&*reply))
            return std::move(*work);
        return std::get<Outcome>(std::move(*reply));
    }
    if (auto name = call.find("facility"); name != call.end() && name->is_string()) {
        auto request = check_facility(name->get_ref<const std::string&>(), args, ends.facilities);
        if (!request)
            return refuse(std::move(request.error()));
        return std::move(*request);
    }
    return refuse(std::string(k_malformed));
}

}
