#pragma once

// The operating-system layer that the portable command code calls. Exactly one backend
// (platform/linux or platform/windows) implements it; command code never includes a
// platform header. Each backend turns its native errors into our error text in its own files.

#include <memory>

namespace velkari::platform {

class Os {
public:
    virtual ~Os() = default;
    // The members (data directory, protected storage, random source, executable path,
    // resource directory, process start/test/close/kill) are declared by the command layer.
};

// The backend compiled into this build.
std::unique_ptr<Os> make_system_os();

}
