#pragma once

// The thirteen host commands. Each takes its already-validated arguments and answers with
// the JSON result or the failure text that becomes the call's plain-text rejection.
// The dispatcher (app/) owns names and argument schemas; these bodies own the behaviour.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/os.h"

namespace velkari::commands {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

// Credential store.
Result get_device_id(platform::Os&);
Result has_user_token(platform::Os&);
Result read_user_token(platform::Os&);
Result write_user_token(platform::Os&, const std::string& token);
Result clear_user_token(platform::Os&);
Result has_machine_token(platform::Os&);
Result write_machine_token(platform::Os&, const std::string& token);

// Daemon locator and watchdog.
Result find_demon_binary(platform::Os&);
Result start_watchdog(platform::Os&, const std::string& binary_path);
Result stop_watchdog(platform::Os&);
Result check_watchdog_running(platform::Os&);

// File reading.
Result read_file_as_base64(platform::Os&, const std::string& path);
Result read_file_as_text(platform::Os&, const std::string& path);

}
