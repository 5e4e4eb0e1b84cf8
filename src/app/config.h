#pragma once

// The configuration compiled into the host: identity, the one window, where the UI comes from
// and the service origin. Nothing here is read from a file or changed at run time, except the
// test-only service origin override of the automation executable.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkari::app {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool centred;
    bool decorated;
    bool resizable;
    bool shadow;
    bool file_drop;
};

enum class UiSource { EmbeddedTable, DevServer };
enum class Automation { Off, On };

// The executables built from one configuration differ only in this value, which each one's
// main.cpp fixes at compile time.
enum class HostVariant { Product, Automation, Bench };

struct AppConfig {
    Identity identity;
    WindowConfig window;
    UiSource ui_source;
    Automation automation;
    bool bench_report; // print when the page painted its first frame
    std::string_view app_origin; // the only origin the bridge answers
    std::string_view start_url;
    std::string_view service_origin;
};

// The values of this build for one executable: CMake's cache decides the UI source and the
// origin, the variant decides automation and the bench report.
AppConfig make_config(HostVariant variant);

// The service origin a page is told about. The automation executable lets the test environment
// point it at a service on a free port; the others ignore the override. The override must be an
// https origin, or http with a loopback host, like the compiled-in one.
std::expected<std::string, std::string> service_origin(const AppConfig& config, std::optional<std::string_view> test_override);

// True for "https://host[:port]" and for "http://" with a loopback host.
bool acceptable_service_origin(std::string_view origin);

}
