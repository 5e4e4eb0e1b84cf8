// One message from the page as the bridge receives it, with the page and frame that sent it.
// Whatever arrives, the bridge answers with a result or a refusal (never an exception or a
// crash), runs no command for a page or frame it does not answer, hands the shell only a
// facility request the permission set allows, and nothing reaches the real system.
//
// Input: the first byte picks the frame (odd: a sub-frame), the rest of the first line is the
// page's address, and everything after the first newline is the message's JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "app/facilities.h"
#include "app/rules.h"
#include "memory_os.h"

namespace {

constexpr std::string_view k_app_origin = "velkari://localhost";

[[noreturn]] void finding() { __builtin_trap(); }

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velkari::app;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return 0;
    const Frame frame = (static_cast<unsigned char>(input[0]) & 1) ? Frame::Sub : Frame::Main;
    input.remove_prefix(1);
    const auto newline = input.find('\n');
    const auto page_url = input.substr(0, newline);
    const auto message = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    velkari::fuzz::MemoryOs os;
    // The watchdog's stop waits on the pid's process: an odd pid plays a running daemon.
    os.files["/appdata/velkari/watchdog.pid"] = "7";
    const Dispatcher dispatcher(command_table(), os);
    bool command_ran = false;
    const CommandHandler commands = [&](std::string_view name, const Json& args) {
        command_ran = true;
        return dispatcher.dispatch(name, args);
    };
    const BridgeEnds ends { .app_origin = k_app_origin, .facilities = k_facility_order, .commands = commands };
    const bool allowed = bridge_allowed(page_url, frame, k_app_origin);
    if (allowed && (frame != Frame::Main || origin_of(page_url) != k_app_origin))
        finding(); // The gate let through a sub-frame or another origin.

    auto route = route_message(ends, { .page_url = page_url, .frame = frame }, message);
    if (!allowed && (command_ran || !std::holds_alternative<Outcome>(route) || std::get<Outcome>(route).has_value()))
        finding(); // A page the bridge does not answer got an answer or reached a facility.
    if (auto* outcome = std::get_if<Outcome>(&route); outcome && outcome->has_value()) {
        // A result is always JSON text the page can parse.
        if (Json::parse(**outcome, nullptr, false).is_discarded())
            finding();
    }
    if (auto* request = std::get_if<FacilityRequest>(&route); request && request->kind == FacilityKind::OpenUrl) {
        if (!url_allowed(request->url))
            finding(); // Only an address the URL grant permits reaches the system's handler.
    }

    // The page address through the navigation rules: the main frame never leaves the app's
    // origin, and an address with control characters is never handed on.
    const auto verdict = decide_navigation(page_url, frame, NavigationKind::Navigate, k_app_origin);
    if (frame == Frame::Main && verdict == NavigationVerdict::Allow && origin_of(page_url) != k_app_origin)
        finding();
    if (url_allowed(page_url) && page_url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        finding();
    return 0;
}
