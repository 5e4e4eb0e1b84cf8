#pragma once

// The permission set: which shell facilities the page may call, with which arguments. It is
// compiled in and checked on every call before any facility runs; anything not granted here
// (message and save dialogs, running programs, every file-system call) is refused.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/window_background.h"

namespace velkari::app {

// The facility groups the host registers at start-up, in this order.
enum class FacilityGroup { ProcessAndUrl, Dialog, FileSystem };
inline constexpr FacilityGroup k_facility_order[] = { FacilityGroup::ProcessAndUrl, FacilityGroup::Dialog, FacilityGroup::FileSystem };

enum class FacilityKind {
    OpenUrl,
    OpenDialog,
    SaveDialog,
    WindowMinimize,
    WindowToggleMaximize,
    WindowClose,
    WindowStartDrag,
    WindowRequestAttention,
    WindowBackground
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_name; // the file name the dialog offers first
};

struct FacilityRequest {
    FacilityKind kind;
    std::string url; // OpenUrl
    OpenDialogOptions dialog; // OpenDialog
    SaveDialogOptions save {}; // SaveDialog
    bool attention = false; // WindowRequestAttention: set (true) or clear (false) the request
    Rgb background {}; // WindowBackground: the page's own background colour
};

// Checks one call from the page against the permission set and the facility's arguments.
// The error is the text the call is rejected with.
std::expected<FacilityRequest, std::string> check_facility(
    std::string_view name, const Json& args, std::span<const FacilityGroup> registered);

}
