#pragma once

// The checks that keep the page inside WebKit's web-process sandbox: the host refuses to start
// without the sandbox's programs, turns WebKit's abort on a sandbox that cannot be built into a
// start-up failure that says why, and confirms once the page is committed that its process runs
// in namespaces of its own.

#include <glib.h>
#include <optional>
#include <string>

namespace velkari::platform {

// Names the sandbox's programs that cannot be found, with the packages that bring them.
std::optional<std::string> missing_sandbox_tools();

// The start-up failure for a web process that could not start in its sandbox, with what
// bubblewrap itself says about this machine when it cannot build one.
std::string sandbox_failure(const std::string& what);

// Why the web content process is not confirmed to run in its sandbox; nullopt when it is.
std::optional<std::string> unsandboxed_web_process();

// A GLib log writer that ends the process with a sandbox failure on WebKit's fatal error about a
// sandboxed helper it could not launch, and passes everything else to GLib's default writer.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data);

}
