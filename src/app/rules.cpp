#include "app/rules.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace velkari::app {

bool url_allowed(std::string_view url)
{
    // An address with a control character in it (a NUL, a line break) can be read differently by
    // the program that opens it than by this check, so such an address is never opened.
    if (std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return false;
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), rule);
}

std::optional<std::string> origin_of(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon, 3) != "://")
        return std::nullopt;
    std::string scheme(url.substr(0, colon));
    if (!std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    std::string authority(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.empty() || authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos)
        return std::nullopt;
    auto lower
        = [](std::string& s) { std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); }); };
    lower(scheme);
    lower(authority);
    return scheme + "://" + authority;
}

bool bridge_allowed(std::string_view page_url, Frame frame, std::string_view app_origin)
{
    if (frame != Frame::Main)
        return false;
    const auto origin = origin_of(page_url);
    return origin && *origin == app_origin;
}

NavigationVerdict decide_navigation(std::string_view url, Frame frame, NavigationKind kind, std::string_view app_origin)
{
    const auto origin = origin_of(url);
    const bool own = origin && *origin == app_origin;
    if (kind == NavigationKind::NewWindow)
        return NavigationVerdict::Refuse;
    if (kind == NavigationKind::NewWindowByUser)
        return url_allowed(url) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
    if (own)
        return NavigationVerdict::Allow;
    if (frame == Frame::Main && kind == NavigationKind::LinkClick && url_allowed(url))
        return NavigationVerdict::OpenExternally;
    return NavigationVerdict::Refuse;
}

bool permission_allowed(PermissionKind kind, CaptureDevices devices, std::string_view page_url, std::string_view app_origin)
{
    const auto origin = origin_of(page_url);
    if (!origin || *origin != app_origin)
        return false;
    switch (kind) {
    case PermissionKind::Notifications: return true;
    case PermissionKind::Capture: return devices.audio && !devices.video && !devices.display;
    case PermissionKind::Other: return false;
    }
    return false;
}

bool permission_granted(std::string_view name, std::string_view origin, std::string_view app_origin)
{
    return origin == app_origin && (name == "notifications" || name == "microphone");
}

}
