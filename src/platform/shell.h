#pragma once

// The desktop shell the portable host drives: one frameless window with a web view, the
// embedded assets served to it, the command bridge and the facilities of the permission set.
// Exactly one backend (platform/linux, later platform/windows) implements it.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/config.h"
#include "app/dispatch.h"
#include "app/facilities.h"
#include "app/window_background.h"
#include "assets/asset.h"

namespace velkari::platform {

using CommandHandler = app::CommandHandler;

struct ShellContext {
    const app::AppConfig& config;
    assets::Finder assets;
    std::string service_origin; // told to every page before its scripts run
    // Told every file path the shell hands to the page from its open dialog or a drop: the
    // only files the page may then read (commands::FileGrants).
    std::function<void(const std::string& path)> grant_file;
    // Told the path the user has just chosen in the save dialog: the one file the page may then
    // write, once (commands::FileGrants::grant_save).
    std::function<void(const std::string& path)> grant_save;
    // The background colour kept from the last run, which the window shows from the moment it
    // maps, and where a colour the page reports is kept for the next start.
    app::Rgb background = app::k_default_background;
    std::function<void(app::Rgb colour)> keep_background;
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual void register_facility(app::FacilityGroup group) = 0;
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Opens the window "main" with the page and runs until the window closes. An error means
    // the application could not run at all.
    virtual std::expected<void, std::string> run(const ShellContext& context) = 0;
};

// Creates the shell application with default settings; fails when there is no display, or
// on Windows when the web view's loader is missing.
std::expected<std::unique_ptr<Shell>, std::string> make_shell(int& argc, char**& argv);

// Tells the user that the application could not run: on standard error, and where a program
// has no console of its own (Windows) in a message box as well.
void report_fatal(const std::string& text);

}
