// Temporary bodies so that the host links before the command layer lands; each answers with a
// plain failure. The command layer replaces this file.
#include "commands/commands.h"

namespace velkari::commands {
namespace {
Result not_ready() { return std::unexpected(std::string("Failed to run command: not available in this build")); }
}
Result get_device_id(platform::Os&) { return not_ready(); }
Result has_user_token(platform::Os&) { return not_ready(); }
Result read_user_token(platform::Os&) { return not_ready(); }
Result write_user_token(platform::Os&, const std::string&) { return not_ready(); }
Result clear_user_token(platform::Os&) { return not_ready(); }
Result has_machine_token(platform::Os&) { return not_ready(); }
Result write_machine_token(platform::Os&, const std::string&) { return not_ready(); }
Result find_demon_binary(platform::Os&) { return not_ready(); }
Result start_watchdog(platform::Os&, const std::string&) { return not_ready(); }
Result stop_watchdog(platform::Os&) { return not_ready(); }
Result check_watchdog_running(platform::Os&) { return not_ready(); }
Result read_file_as_base64(platform::Os&, const std::string&) { return not_ready(); }
Result read_file_as_text(platform::Os&, const std::string&) { return not_ready(); }
}

namespace velkari::platform {
// The real backend arrives with the command layer; until then no command uses it.
std::unique_ptr<Os> make_system_os() { return nullptr; }
}
