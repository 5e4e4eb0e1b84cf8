#pragma once

// The thirteen host commands. Each takes its already-validated arguments and answers with
// the JSON result or the failure text that becomes the call's plain-text rejection.
// The dispatcher (app/) owns names and argument schemas; these bodies own the behaviour.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "platform/os.h"

namespace velkari::commands {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

// What a command hands off so that the window's thread does not wait for it: the host runs it
// on its worker thread, where it may use only what it captured and the Os's file reading.
using Work = std::function<Result()>;
// A command's answer: ready now, or the work that produces it.
using Answer = std::variant<Result, Work>;

// The largest file that may be read for an attachment: the same 20 MB (MiB) that the
// interface allows for all the files of one message together, so a larger file could never be
// sent and is refused before a byte of it is read.
inline constexpr std::uint64_t k_attachment_limit = 20ULL * 1024 * 1024;

// The files the host itself handed to the page in this window's lifetime, from its open dialog
// or a drop, which are the only ones the file-reading commands read. The page runs model output
// and could otherwise ask for any file the user can read (keys, tokens, other projects).
class FileGrants {
public:
    // Records a path handed to the page, with the file it resolves to now. A path that does not
    // resolve names nothing that could be read and is not recorded.
    void grant(platform::Os&, const std::string& path);
    // The file to read for a path the page asks for, or the reason it is refused. Nothing of a
    // path that was never handed out is opened or even looked up on disk.
    std::expected<std::filesystem::path, std::string> check(platform::Os&, const std::string& path) const;

    // Records the path the user has just chosen in the save dialog: the one place the page may
    // then write, once. A later choice replaces it, so only the latest answer can be written.
    void grant_save(const std::string& path);
    // Takes the save grant for exactly this path, or says why the page may not write there. The
    // grant is used up even when the write then fails, so the user is asked again.
    std::expected<std::filesystem::path, std::string> take_save(const std::string& path) const;

private:
    // The path as handed out, and the file it resolved to then.
    std::map<std::string, std::filesystem::path, std::less<>> m_granted;
    // The dispatcher holds the grants as read-only; the save grant alone is spent by its use.
    mutable std::optional<std::string> m_save;
};

// Credential store.
Result get_device_id(platform::Os&);
Result has_user_token(platform::Os&);
Result read_user_token(platform::Os&);
Result write_user_token(platform::Os&, const std::string& token);
Result clear_user_token(platform::Os&);
Result has_machine_token(platform::Os&);
Result write_machine_token(platform::Os&, const std::string& token);

// Daemon locator and watchdog.
Result find_daemon_binary(platform::Os&);
Result start_watchdog(platform::Os&, const std::string& binary_path);
Result stop_watchdog(platform::Os&);
Result check_watchdog_running(platform::Os&);

// File reading. The grant and the size are checked at once; the reading and encoding are
// handed back as work.
Answer read_file_as_base64(platform::Os&, const FileGrants&, const std::string& path);
Answer read_file_as_text(platform::Os&, const FileGrants&, const std::string& path);

// The largest text the page may write to a file the user chose to save.
inline constexpr std::uint64_t k_save_limit = 50ULL * 1024 * 1024;

// Writes text to the path the save dialog has just returned, atomically (a sibling written and
// flushed, then renamed over the target), on the host's worker thread.
Answer write_text_file(platform::Os&, const FileGrants&, const std::string& path, std::string text);

}
