#include "app/facilities.h"

#include <algorithm>
#include <array>

#include "app/rules.h"

namespace velkari::app {

namespace {

struct Grant {
    std::string_view name;
    FacilityKind kind;
    std::optional<FacilityGroup> group; // window operations belong to the window itself
};

// Only what the UI uses is granted: the title bar's four window operations, asking for the
// user's attention while the agent waits for them, the open dialog and opening addresses in
// the system's default handler, the save dialog, whose answer is the one file the page may write,
// and the page's background colour, which the window shows around the page and at the next start.
constexpr std::array<Grant, 9> k_grants { {
    { "open_url", FacilityKind::OpenUrl, FacilityGroup::ProcessAndUrl },
    { "open_dialog", FacilityKind::OpenDialog, FacilityGroup::Dialog },
    { "save_dialog", FacilityKind::SaveDialog, FacilityGroup::Dialog },
    { "window_minimize", FacilityKind::WindowMinimize, std::nullopt },
    { "window_toggle_maximize", FacilityKind::WindowToggleMaximize, std::nullopt },
    { "window_close", FacilityKind::WindowClose, std::nullopt },
    { "window_start_drag", FacilityKind::WindowStartDrag, std::nullopt },
    { "window_request_attention", FacilityKind::WindowRequestAttention, std::nullopt },
    { "window_set_background", FacilityKind::WindowBackground, std::nullopt },
} };

std::string refused(std::string_view name) { return "Not allowed by the permission set: `" + std::string(name) + "`"; }

std::string bad_argument(std::string_view name, std::string_view key, std::string_view expected)
{
    return "Invalid argument `" + std::string(key) + "` for `" + std::string(name) + "`: expected " + std::string(expected);
}

}

std::expected<FacilityRequest, std::string> check_facility(
    std::string_view name, const Json& args, std::span<const FacilityGroup> registered)
{
    const auto grant = std::ranges::find(k_grants, name, &Grant::name);
    if (grant == k_grants.end())
        return std::unexpected(refused(name));
    if (grant->group && std::ranges::find(registered, *grant->group) == registered.end())
        return std::unexpected(refused(name));
    if (!args.is_object() && !args.is_null())
        return std::unexpected("Invalid arguments for `" + std::string(name) + "`: expected an object");

    FacilityRequest request { grant->kind, {}, {}, {}, false, {} };
    switch (grant->kind) {
    case FacilityKind::OpenUrl: {
        if (args.is_null() || !args.contains("url") || !args["url"].is_string())
            return std::unexpected(bad_argument(name, "url", "a string"));
        request.url = args["url"].get<std::string>();
        if (!url_allowed(request.url))
            return std::unexpected("Not allowed to open this address: " + request.url);
        break;
    }
    case FacilityKind::OpenDialog: {
        if (args.is_null())
            break;
        for (auto [key, target] :
            { std::pair { "directory", &request.dialog.directory }, std::pair { "multiple", &request.dialog.multiple } }) {
            if (!args.contains(key) || args[key].is_null())
                continue;
            if (!args[key].is_boolean())
                return std::unexpected(bad_argument(name, key, "a boolean"));
            *target = args[key].get<bool>();
        }
        if (args.contains("title") && !args["title"].is_null()) {
            if (!args["title"].is_string())
                return std::unexpected(bad_argument(name, "title", "a string"));
            request.dialog.title = args["title"].get<std::string>();
        }
        break;
    }
    case FacilityKind::SaveDialog: {
        if (args.is_null())
            break;
        for (auto [key, target] : { std::pair { "title", &request.save.title }, std::pair { "defaultName", &request.save.default_name } }) {
            if (!args.contains(key) || args[key].is_null())
                continue;
            if (!args[key].is_string())
                return std::unexpected(bad_argument(name, key, "a string"));
            *target = args[key].get<std::string>();
        }
        break;
    }
    case FacilityKind::WindowRequestAttention: {
        if (args.is_null() || !args.contains("on") || !args["on"].is_boolean())
            return std::unexpected(bad_argument(name, "on", "a boolean"));
        request.attention = args["on"].get<bool>();
        break;
    }
    case FacilityKind::WindowBackground: {
        // Only an opaque "#rrggbb": the value is kept in a file and painted by the toolkit, so
        // nothing the toolkit would read as more than a colour may get through.
        std::optional<Rgb> colour;
        if (!args.is_null() && args.contains("color") && args["color"].is_string())
            colour = parse_background(args["color"].get_ref<const std::string&>());
        if (!colour)
            return std::unexpected(bad_argument(name, "color", "a colour written as #rrggbb"));
        request.background = *colour;
        break;
    }
    default: break;
    }
    return request;
}

}
