#include <gtest/gtest.h>

#include "app/facilities.h"

namespace {

using namespace velkari::app;

std::expected<FacilityRequest, std::string> call(std::string_view name, const char* args = "{}")
{
    return check_facility(name, Json::parse(args), k_facility_order);
}

TEST(PermissionSet, GrantsOnlyWhatTheUiUses)
{
    const std::pair<std::string_view, FacilityKind> granted[] = {
        { "window_minimize", FacilityKind::WindowMinimize },
        { "window_toggle_maximize", FacilityKind::WindowToggleMaximize },
        { "window_close", FacilityKind::WindowClose },
        { "window_start_drag", FacilityKind::WindowStartDrag },
        { "window_request_attention", FacilityKind::WindowRequestAttention },
        { "open_dialog", FacilityKind::OpenDialog },
        { "save_dialog", FacilityKind::SaveDialog },
        { "window_set_background", FacilityKind::WindowBackground },
    };
    for (const auto& [name, kind] : granted) {
        const char* args = kind == FacilityKind::WindowRequestAttention ? R"({"on": true})"
            : kind == FacilityKind::WindowBackground                    ? R"({"color": "#faf9f7"})"
                                                                        : "{}";
        auto request = call(name, args);
        ASSERT_TRUE(request) << name << ": " << request.error();
        EXPECT_EQ(request->kind, kind);
    }
    for (std::string_view name :
        { "message_dialog", "dialog_save", "write_file", "fs_write_file", "dialog_message", "confirm_dialog", "run_program", "execute",
            "spawn", "kill", "fs_read_file", "read_text_file", "fs_exists", "mkdir", "read_dir", "Window_Close", "" }) {
        auto request = call(name);
        ASSERT_FALSE(request) << name;
        EXPECT_NE(request.error().find("Not allowed"), std::string::npos);
    }
}

TEST(PermissionSet, AGroupThatWasNotRegisteredGrantsNothing)
{
    const FacilityGroup dialogs_only[] = { FacilityGroup::Dialog };
    EXPECT_FALSE(check_facility("open_url", Json::parse(R"({"url": "https://example.com"})"), dialogs_only));
    EXPECT_TRUE(check_facility("open_dialog", Json::object(), dialogs_only));
    EXPECT_TRUE(check_facility("window_close", Json::object(), dialogs_only));
}

TEST(PermissionSet, OpenUrlChecksTheAddressBeforeAnythingIsLaunched)
{
    auto ok = call("open_url", R"({"url": "https://auth.velkari.pro/device"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->url, "https://auth.velkari.pro/device");
    for (const char* args : { R"j({"url": "javascript:alert(1)"})j", R"({"url": "file:///etc/passwd"})", R"({"url": "https://"})",
             R"({"url": 5})", R"({})", "null" })
        EXPECT_FALSE(call("open_url", args)) << args;
}

TEST(PermissionSet, AttentionIsSetOrClearedOnlyWithABoolean)
{
    for (const auto& [args, on] : { std::pair { R"({"on": true})", true }, std::pair { R"({"on": false})", false } }) {
        auto request = call("window_request_attention", args);
        ASSERT_TRUE(request) << args;
        EXPECT_EQ(request->attention, on) << args;
    }
    for (const char* args : { "{}", "null", R"({"on": 1})", R"({"on": "true"})", R"({"on": null})", R"({"On": true})" }) {
        auto request = call("window_request_attention", args);
        ASSERT_FALSE(request) << args;
        EXPECT_NE(request.error().find("`on`"), std::string::npos) << request.error();
    }
}

TEST(PermissionSet, OpenDialogReadsItsOptionsWithTheirTypes)
{
    auto plain = call("open_dialog", "null");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->dialog.directory);
    EXPECT_FALSE(plain->dialog.multiple);
    EXPECT_FALSE(plain->dialog.title);

    auto folder = call("open_dialog", R"({"directory": true, "multiple": false, "title": "Project folder"})");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->dialog.directory);
    EXPECT_EQ(folder->dialog.title, "Project folder");

    for (const char* args : { R"({"directory": "yes"})", R"({"multiple": 1})", R"({"title": 3})", R"([])" }) {
        auto request = call("open_dialog", args);
        EXPECT_FALSE(request) << args;
    }
}

TEST(PermissionSet, SaveDialogReadsItsTitleAndNameAsText)
{
    auto plain = call("save_dialog", "null");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->save.title);
    EXPECT_FALSE(plain->save.default_name);

    auto named = call("save_dialog", R"({"title": "Export", "defaultName": "chat.md"})");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->save.title, "Export");
    EXPECT_EQ(named->save.default_name, "chat.md");

    for (const char* args : { R"({"defaultName": 1})", R"({"title": true})", R"([])" }) {
        auto request = call("save_dialog", args);
        EXPECT_FALSE(request) << args;
    }
    const FacilityGroup urls_only[] = { FacilityGroup::ProcessAndUrl };
    EXPECT_FALSE(check_facility("save_dialog", Json::object(), urls_only));
}

TEST(PermissionSet, TheWindowBackgroundTakesOnlyAnOpaqueHexColour)
{
    for (const auto& [args, colour] : { std::pair { R"({"color": "#faf9f7"})", Rgb { 0xfa, 0xf9, 0xf7 } },
             std::pair { R"({"color": "#1A1A1A"})", Rgb { 0x1a, 0x1a, 0x1a } }, std::pair { R"({"color": "#000000"})", Rgb {} } }) {
        auto request = call("window_set_background", args);
        ASSERT_TRUE(request) << args;
        EXPECT_EQ(request->background, colour) << args;
    }
    // Each would reach the toolkit's style rule or the kept file as something other than a colour.
    for (const char* args : { "{}", "null", R"({"color": null})", R"({"color": 16777215})", R"({"color": "#fff"})",
             R"({"color": "#faf9f780"})", R"({"color": "faf9f7"})", R"({"color": " #faf9f7"})", R"({"color": "#faf9f7 "})",
             R"({"color": "#faf9fg"})", R"({"color": "white"})", R"j({"color": "rgb(250, 249, 247)"})j",
             R"j({"color": "#fff; } * { background-image: url(x)"})j", R"({"color": "#faf9f7\n"})", R"({"Color": "#faf9f7"})" }) {
        auto request = call("window_set_background", args);
        ASSERT_FALSE(request) << args;
        EXPECT_NE(request.error().find("`color`"), std::string::npos) << request.error();
    }
}

}
