#pragma once

// The objects of ours that WebView2 reads its environment's options from: the options
// themselves and the registration of the app's scheme.

#include <optional>
#include <string>

#include "platform/windows/com.h"
#include "platform/windows/webview2.h"

namespace velkari::platform {

struct SchemeSpec {
    std::wstring scheme; // without "://"
    std::wstring allowed_origin; // the only origin that may request it
};

// Options with nothing set but the scheme registration (none when the page comes from a server).
com::Ptr<webview2::ICoreWebView2EnvironmentOptions> make_environment_options(std::optional<SchemeSpec> scheme);

}
