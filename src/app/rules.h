#pragma once

// The rules that keep the page's reach small: which addresses may be handed to the system's
// default handler, which pages may use the bridge, and where the web view may navigate.

#include <optional>
#include <string>
#include <string_view>

namespace velkari::app {

// The URL-opening grant: mailto:, tel:, http: and https: addresses of the permitted shape.
bool url_allowed(std::string_view url);

// "scheme://host[:port]" of an absolute URL, scheme and host lower-cased; nullopt when the URL
// has no authority or carries user information (which could make a foreign host look like ours).
std::optional<std::string> origin_of(std::string_view url);

enum class Frame { Main, Sub };

// The bridge and every facility answer only the main frame of a page whose origin is exactly
// the app's own: scheme, host and port compared whole.
bool bridge_allowed(std::string_view page_url, Frame frame, std::string_view app_origin);

// A new window the page asked for by itself (NewWindow) and one the user's own click started
// (NewWindowByUser) are told apart, as only the second may open anything.
enum class NavigationKind { Navigate, LinkClick, NewWindow, NewWindowByUser };
enum class NavigationVerdict { Allow, OpenExternally, Refuse };

// The main frame never leaves the app's origin and no second window ever opens. Addresses that
// the URL-opening grant permits go to the system's default handler when the user clicked them,
// as a link or as a new window; everything else is refused.
NavigationVerdict decide_navigation(std::string_view url, Frame frame, NavigationKind kind, std::string_view app_origin);

// What a page asks the web view for: to show notifications, to capture from devices (which
// ones), or anything else (location, clipboard reading, pointer lock, ...).
enum class PermissionKind { Notifications, Capture, Other };
struct CaptureDevices {
    bool audio = false;
    bool video = false;
    bool display = false;
};

// The app's own page may show notifications and record from the microphone alone (dictation);
// no camera, no screen, nothing else, and nothing at all for any other origin.
bool permission_allowed(PermissionKind kind, CaptureDevices devices, std::string_view page_url, std::string_view app_origin);

// The answer to the page's permission query by name ("notifications", "microphone", "camera",
// ...), the same as a request would get: true for granted, false for denied.
bool permission_granted(std::string_view name, std::string_view origin, std::string_view app_origin);

}
