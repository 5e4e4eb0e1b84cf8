#pragma once

// The limits that both systems' command runners share.

#include <chrono>
#include <cstddef>

namespace velkari::daemon {

// A command's output goes to the desktop in one message; this cap keeps that message reasonable.
constexpr std::size_t k_max_command_output = 1024uz * 1024;
// A command that neither ends nor is cancelled is stopped after this long, so a forgotten
// "tail -f" cannot hold a session forever.
constexpr auto k_command_time_limit = std::chrono::minutes(10);

}
