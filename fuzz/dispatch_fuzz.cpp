// The bridge's half of a call as the host receives it: a command or facility name and its
// arguments as JSON text. Whatever arrives, the dispatcher and the facility check answer with a
// result or a rejection, never an exception or a crash, and nothing reaches the real system.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/dispatch.h"
#include "app/facilities.h"
#include "app/rules.h"
#include "memory_os.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The name runs up to the first newline, the arguments follow.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto const newline = input.find('\n');
    auto const name = input.substr(0, newline);
    auto const rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    auto const args = velkari::app::Json::parse(rest, nullptr, false);

    velkari::fuzz::MemoryOs os;
    // The watchdog's stop waits on the pid's process: an odd pid plays a running daemon.
    os.files["/appdata/velkari/watchdog.pid"] = "7";
    velkari::app::Dispatcher dispatcher(velkari::app::command_table(), os);
    if (auto outcome = dispatcher.dispatch(name, args); outcome && *outcome) {
        // A result is always JSON text the page can parse.
        if (velkari::app::Json::parse(**outcome, nullptr, false).is_discarded())
            __builtin_trap();
    }
    (void)velkari::app::check_facility(name, args, velkari::app::k_facility_order);

    // The same text as a page address: the gate and the navigation rules must hold up too.
    (void)velkari::app::bridge_allowed(input, velkari::app::Frame::Main, "velkari://localhost");
    (void)velkari::app::decide_navigation(input, velkari::app::Frame::Main, velkari::app::NavigationKind::LinkClick, "velkari://localhost");
    if (velkari::app::url_allowed(input) && input.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        __builtin_trap(); // An address with control characters must never be handed on.
    return 0;
}
