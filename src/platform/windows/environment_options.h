#pragma once

// The objects of ours that WebView2 reads its environment's options from: the options
// themselves and the registration of the app's scheme.

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/com.h"
#include "platform/windows/webview2.h"

namespace velkari::platform {

// The oldest runtime the shell runs on: the first with both custom scheme registrations and the
// dropped files' paths. Older ones show a blank page or drop files without paths.
inline constexpr std::wstring_view k_minimum_runtime = L"113.0.1774.30";

struct SchemeSpec {
    std::wstring scheme; // without "://"
    std::wstring allowed_origin; // the only origin that may request it
};

// Options with nothing set but the scheme registration (none when the page comes from a server).
com::Ptr<webview2::ICoreWebView2EnvironmentOptions> make_environment_options(std::optional<SchemeSpec> scheme);

}
