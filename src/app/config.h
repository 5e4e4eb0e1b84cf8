#pragma once

// The configuration compiled into the host: identity, the one window, where the UI comes from
// and the service origin. Nothing here is read from a file or changed at run time, except the
// test-only service origin override of the automation executable.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The Content-Security-Policy of every page and asset the host serves: scripts, styles and
// images from the app, images also from inline data and blobs, connections to the app and the
// service (and its WebSocket form), no frames, plugins or base address.
std::string content_security_policy(std::string_view app_origin, std::string_view service_origin);

using Header = std::pair<std::string, std::string>;

// The headers of one served asset, the same in both shells: its type and length, and the
// policy, which is sent with every asset so that no page the host serves is ever without it.
std::vector<Header> served_headers(std::string_view content_type, std::size_t size, std::string_view policy);

}
