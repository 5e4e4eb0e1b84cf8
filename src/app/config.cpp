#include "app/config.h"

#include <regex>

#if !defined(VELKARI_SERVICE_ORIGIN_VALUE) || !defined(VELKARI_VERSION_VALUE) || !defined(VELKARI_DEV_SERVER_VALUE)
#error "the build must define VELKARI_SERVICE_ORIGIN_VALUE, VELKARI_VERSION_VALUE and VELKARI_DEV_SERVER_VALUE"
#endif

namespace velkari::app {

AppConfig make_config(HostVariant variant)
{
    constexpr bool k_dev_server = VELKARI_DEV_SERVER_VALUE != 0;
    return AppConfig {
        .identity = { .product_name = "Velkari",
            .version = VELKARI_VERSION_VALUE,
            .identifier = "pro.brannock.velkari",
            .package_name = "velkari-desktop" },
        .window = { .label = "main",
            .title = "Velkari",
            .width = 1200,
            .height = 800,
            .min_width = 900,
            .min_height = 600,
            .centred = true,
            .decorated = false,
            .resizable = true,
            .shadow = true,
            .file_drop = true },
        .ui_source = k_dev_server ? UiSource::DevServer : UiSource::EmbeddedTable,
        .automation = variant == HostVariant::Automation ? Automation::On : Automation::Off,
        .bench_report = variant == HostVariant::Bench,
        .app_origin = k_dev_server ? "http://localhost:1420" : "velkari://localhost",
        .start_url = k_dev_server ? "http://localhost:1420/" : "velkari://localhost/index.html",
        .service_origin = VELKARI_SERVICE_ORIGIN_VALUE,
    };
}

bool acceptable_service_origin(std::string_view origin)
{
    // Plain http would carry the user's token in the clear, so it is accepted for loopback only.
    static const std::regex secure(R"(^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)");
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?$)");
    const std::string text(origin);
    return std::regex_match(text, secure) || std::regex_match(text, loopback);
}

std::expected<std::string, std::string> service_origin(const AppConfig& config, std::optional<std::string_view> test_override)
{
    // Test and bench builds are pointed at a reference service on a port chosen at run time; a
    // product build has neither switch, so its users always reach the compiled-in service.
    const bool overridable = config.automation == Automation::On || config.bench_report;
    if (overridable && test_override && !test_override->empty()) {
        if (!acceptable_service_origin(*test_override))
            return std::unexpected("VELKARI_TEST_SERVICE_ORIGIN must be https://host[:port] or http:// with a loopback host, not \""
                + std::string(*test_override) + "\"");
        return std::string(*test_override);
    }
    return std::string(config.service_origin);
}

namespace {

constexpr std::string_view k_policy_template =
#include "app/config.csp.inc"
    ;

void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// The WebSocket form of an http or https origin: the relay runs on the service's own host.
std::string socket_origin(std::string_view origin)
{
    if (origin.starts_with("https://"))
        return "wss://" + std::string(origin.substr(8));
    if (origin.starts_with("http://"))
        return "ws://" + std::string(origin.substr(7));
    return std::string(origin);
}

}

std::string content_security_policy(std::string_view app_origin, std::string_view service_origin)
{
    std::string policy(k_policy_template);
    replace_all(policy, "{app}", app_origin);
    replace_all(policy, "{service}", service_origin);
    replace_all(policy, "{socket}", socket_origin(service_origin));
    return policy;
}

std::vector<Header> served_headers(std::string_view content_type, std::size_t size, std::string_view policy)
{
    return {
        { "Content-Type", std::string(content_type) },
        { "Content-Length", std::to_string(size) },
        { "Content-Security-Policy", std::string(policy) },
        // The type is ours, never the browser's guess from the bytes.
        { "X-Content-Type-Options", "nosniff" },
    };
}

}
