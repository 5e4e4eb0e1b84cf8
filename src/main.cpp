// Start-up only: create the shell, register its facilities and the command handler, hand it
// the compiled-in configuration and the asset table, and run. A start-up failure ends the
// process at once with one message and a non-zero status; nothing is retried.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/dispatch.h"
#include "app/facilities.h"
#include "app/window_background.h"
#include "assets/assets.h"
#include "platform/os.h"
#include "platform/shell.h"

#ifndef VELKARI_HOST_VARIANT
#error "the build must define VELKARI_HOST_VARIANT (Product, Automation or Bench)"
#endif

namespace {

// This file is the only one compiled once per executable, so the variant is fixed here.
constexpr velkari::app::HostVariant k_variant = velkari::app::HostVariant::VELKARI_HOST_VARIANT;

[[noreturn]] void fatal(const std::string& reason)
{
    velkari::platform::report_fatal("Velkari could not run: " + reason);
    std::exit(1);
}

}

int main(int argc, char** argv)
{
    using namespace velkari;
    const app::AppConfig config = app::make_config(k_variant);

    // The configuration is checked before anything opens, so that a bad one is reported alone.
    // Only the automation and bench executables look at the test origin at all; the product never
    // reads it, so its users always reach the compiled-in service.
    std::optional<std::string_view> test_origin;
    if constexpr (k_variant != app::HostVariant::Product) {
        if (const char* value = std::getenv("VELKARI_TEST_SERVICE_ORIGIN"))
            test_origin = value;
    }
    auto origin = app::service_origin(config, test_origin);
    if (!origin)
        fatal(origin.error());

    auto shell = platform::make_shell(argc, argv);
    if (!shell)
        fatal(shell.error());

    for (app::FacilityGroup group : app::k_facility_order)
        (*shell)->register_facility(group);

    auto os = platform::make_system_os();
    if (!os)
        fatal("the operating-system layer is not available");
    // Filled by the shell, on the window's thread, as the user picks or drops files; read by the
    // file commands on the same thread.
    commands::FileGrants grants;
    const app::Dispatcher dispatcher(app::command_table(), *os, grants);
    (*shell)->set_command_handler([&dispatcher](std::string_view name, const app::Json& args) { return dispatcher.call(name, args); });

    auto ran = (*shell)->run({ .config = config,
        .assets = assets::find_embedded,
        .service_origin = *origin,
        .grant_file = [&grants, &os = *os](const std::string& path) { grants.grant(os, path); },
        .grant_save = [&grants](const std::string& path) { grants.grant_save(path); },
        .background = app::load_background(*os),
        .keep_background =
            [&os = *os](app::Rgb colour) {
                // The colour is only a comfort for the next start, so a failure is told once on
                // standard error and the page is not troubled with it.
                static bool told = false;
                if (auto error = app::keep_background(os, colour); error && !told) {
                    told = true;
                    std::fprintf(stderr, "velkari: the window colour could not be kept: %s\n", error->c_str());
                }
            } });
    if (!ran)
        fatal(ran.error());
    return 0;
}
