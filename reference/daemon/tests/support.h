#pragma once

// The daemon's tests use the private folders and whole-file helpers of every reference suite.

#include "temp_files.h"

namespace velkari::daemon {

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

}
