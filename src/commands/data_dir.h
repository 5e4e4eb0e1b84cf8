#pragma once

// The per-user data directory and the file names in it, shared by the credential store and
// the watchdog. The directory is resolved afresh by every command and never cached, because
// the environment and the folders can change while the host runs.

#include <filesystem>
#include <string>

#include "platform/os.h"

namespace velkari::commands {

inline constexpr char k_no_data_dir_text[] = "Could not determine data directory";

// "APPDATA" joined with "velkari" when set, else the profile folder joined with ".velkari".
platform::Outcome<std::filesystem::path> data_dir(platform::Os&);

// As data_dir(), and creates the directory with all missing parents.
platform::Outcome<std::filesystem::path> ensure_data_dir(platform::Os&);

}
