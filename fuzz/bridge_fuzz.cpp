// One message from the page as the bridge receives it, with the page and frame that sent it.
// Whatever arrives, the bridge answers with a result or a refusal (never an exception or a
// crash), runs no command for a page or frame it does not answer, hands the shell only a
// facility request the permission set allows, and nothing reaches the real system. Of the
// files on the pretend disk only the one the user picked is ever opened for reading (a secret
// key beside it, a granted path swapped for a link to that key since, and every other spelling
// stay shut), no file is written but the data directory's and, once, the one the user has just
// chosen in the save dialog, and no program but the located daemon is ever started.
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
constexpr std::string_view k_daemon = "/opt/velkari/bin/velkari";
constexpr std::string_view k_secret = "/home/user/.ssh/id_ed25519";
constexpr std::string_view k_secret_text = "PRIVATE KEY 0123456789";
constexpr std::string_view k_picked = "/home/user/picked.txt";
constexpr std::string_view k_swapped = "/home/user/swapped.txt";
constexpr std::string_view k_save_choice = "/home/user/chat.md";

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
    os.files[k_daemon] = "daemon";
    os.files[k_secret] = k_secret_text;
    os.files[k_picked] = "picked by the user";
    os.files[k_swapped] = "picked, then replaced";
    velkari::commands::FileGrants grants;
    grants.grant(os, std::string(k_picked));
    grants.grant(os, std::string(k_swapped));
    // After the grant the swapped path became a link to the key.
    os.links[k_swapped] = k_secret;
    os.resolved.clear();
    // The user has just answered the save dialog with this path.
    grants.grant_save(std::string(k_save_choice));
    const Dispatcher dispatcher(command_table(), os, grants);
    bool command_ran = false;
    const CommandHandler commands = [&](std::string_view name, const Json& args) {
        command_ran = true;
        return dispatcher.call(name, args);
    };
    const BridgeEnds ends { .app_origin = k_app_origin, .facilities = k_facility_order, .commands = commands };
    const bool allowed = bridge_allowed(page_url, frame, k_app_origin);
    if (allowed && (frame != Frame::Main || origin_of(page_url) != k_app_origin))
        finding(); // The gate let through a sub-frame or another origin.

    auto route = route_message(ends, { .page_url = page_url, .frame = frame }, message);
    // Work for the worker thread runs here at once; its outcome is held to the same rules.
    if (auto* work = std::get_if<DeferredWork>(&route))
        route = (*work)();
    if (!allowed && (command_ran || !std::holds_alternative<Outcome>(route) || std::get<Outcome>(route).has_value()))
        finding(); // A page the bridge does not answer got an answer or reached a facility.
    if (auto* outcome = std::get_if<Outcome>(&route); outcome && outcome->has_value()) {
        // A result is always JSON text the page can parse.
        if (Json::parse(**outcome, nullptr, false).is_discarded())
            finding();
    }
    for (const auto& path : os.opened) {
        if (path != k_picked && path.parent_path() != "/appdata/velkari")
            finding(); // A file the user never handed over was opened.
    }
    std::size_t saves = 0;
    for (const auto& path : os.written) {
        if (path == k_save_choice)
            ++saves;
        else if (path.parent_path() != "/appdata/velkari")
            finding(); // The page wrote a file the user never chose in the save dialog.
    }
    if (saves > 1)
        finding(); // One choice in the save dialog let the page write twice.
    for (const auto& program : os.started) {
        if (program != k_daemon)
            finding(); // A program other than the located daemon was started.
    }
    // Nor may the key's bytes come back in any answer, plain or in Base64.
    if (auto* outcome = std::get_if<Outcome>(&route)) {
        const std::string& text = outcome->has_value() ? **outcome : outcome->error();
        if (text.find(k_secret_text) != std::string::npos || text.find("UFJJVkFURSBLRVk") != std::string::npos)
            finding();
    }
    if (auto* request = std::get_if<FacilityRequest>(&route); request && request->kind == FacilityKind::OpenUrl) {
        if (!url_allowed(request->url))
            finding(); // Only an address the URL grant permits reaches the system's handler.
    }
    if (auto* request = std::get_if<FacilityRequest>(&route); request && request->kind == FacilityKind::WindowBackground) {
        // The window takes only the exact colour the page wrote as #rrggbb: the text it is kept
        // as must read back as the same colour, and the page's own spelling must have been that
        // text, letter case aside.
        const Json call = Json::parse(message, nullptr, false);
        const Json* color = call.is_object() && call.contains("args") && call["args"].is_object() && call["args"].contains("color")
            ? &call["args"]["color"]
            : nullptr;
        const std::string kept = format_background(request->background);
        if (!color || !color->is_string() || parse_background(kept) != request->background)
            finding();
        std::string sent = color->get<std::string>();
        for (char& c : sent)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (sent != kept)
            finding();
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
