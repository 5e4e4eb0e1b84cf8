// The watchdog's pid file is written by another program and may hold anything. Checking and
// stopping must answer with a status or an error text, and must signal only the pid the file
// names, and only when that pid is the daemon.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/commands.h"
#include "memory_os.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkari::fuzz::MemoryOs os;
    const std::string text(reinterpret_cast<const char*>(data), size);
    os.files["/appdata/velkari/watchdog.pid"] = text;
    auto status = velkari::commands::check_watchdog_running(os);
    if (status && (*status)["running"] == true) {
        const auto pid = (*status)["pid"].get<std::uint32_t>();
        if (pid % 2 == 0)
            __builtin_trap(); // Only a pid that the process table calls the daemon counts.
    }
    (void)velkari::commands::stop_watchdog(os);
    for (auto pid : os.signalled)
        if (pid % 2 == 0 || !status || (*status)["pid"] != pid)
            __builtin_trap(); // A signal went to a pid that was not the running daemon.
    return 0;
}
