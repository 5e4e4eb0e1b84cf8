#pragma once

#include <expected>
#include <string>
#include <vector>

#include "api.h"
#include "server.h"

namespace velkari::service {

struct ServiceOptions {
    ServerOptions server;
    ApiOptions api;
    std::string db_path;
    bool help = false;
};

// Reads the command line (without the program name). The upstream key comes from the
// environment variable VELKARI_UPSTREAM_KEY or from --upstream-key-file, never from the command
// line, where every local user could read it in the process list.
std::expected<ServiceOptions, std::string> parse_options(const std::vector<std::string>& args);

extern const char* const k_usage_text;

}
