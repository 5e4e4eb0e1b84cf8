#include <gtest/gtest.h>

#include "app/config.h"
#include "app/rules.h"

namespace {

using namespace velkari::app;

TEST(UrlRule, AcceptsOnlyThePermittedSchemesAndShapes)
{
    const std::pair<std::string_view, bool> cases[] = {
        { "https://auth.velkari.pro/device?code=ABCD", true },
        { "http://example.com", true },
        { "mailto:support@velkari.pro", true },
        { "tel:+15551234567x", false }, // "+" is not a word character
        { "tel:15551234567", true },
        { "https://ab", true },
        { "https://", false },
        { "https:///", false },
        { "https:////evil", false },
        { "https://a", false }, // a word character and then at least one more
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "smb://server/share", false },
        { "velkari://localhost/index.html", false },
        { "ftp://example.com/file", false },
        { "HTTPS://EXAMPLE.COM", false }, // the rule is case-sensitive
        { " https://example.com", false },
        { "mailto:", false },
        { "", false },
        { std::string_view("https://example.com/a\0b", 23), false },
        { "https://example.com/a\nb", false },
        { "https://example.com/\x7f", false },
        { "https://example.com/a\tb", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(url_allowed(url), allowed) << url;
}

TEST(Origin, BridgeAnswersOnlyTheMainFrameOfTheAppOrigin)
{
    const struct {
        std::string_view page;
        Frame frame;
        bool allowed;
    } cases[] = {
        { "velkari://localhost/index.html", Frame::Main, true },
        { "velkari://localhost/", Frame::Main, true },
        { "VELKARI://LOCALHOST/settings?x#y", Frame::Main, true },
        { "velkari://localhost/index.html", Frame::Sub, false },
        { "http://localhost/index.html", Frame::Main, false },
        { "https://localhost/", Frame::Main, false },
        { "velkari://localhost.evil.com/", Frame::Main, false },
        { "velkari://evil/", Frame::Main, false },
        { "velkari://localhost:8080/", Frame::Main, false },
        { "velkari://localhost@evil.com/", Frame::Main, false },
        { "velkari://evil.com@localhost/", Frame::Main, false },
        { "velkari:localhost/", Frame::Main, false },
        { "about:blank", Frame::Main, false },
        { "file:///tmp/velkari/index.html", Frame::Main, false },
        { "", Frame::Main, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridge_allowed(c.page, c.frame, "velkari://localhost"), c.allowed) << c.page;
    EXPECT_TRUE(bridge_allowed("http://localhost:1420/", Frame::Main, "http://localhost:1420"));
    EXPECT_FALSE(bridge_allowed("http://localhost:14200/", Frame::Main, "http://localhost:1420"));
    EXPECT_FALSE(bridge_allowed("http://localhost/", Frame::Main, "http://localhost:1420"));
}

TEST(Navigation, TheMainFrameStaysHomeAndAllowedAddressesGoToTheSystem)
{
    using enum NavigationKind;
    using enum NavigationVerdict;
    const struct {
        std::string_view url;
        Frame frame;
        NavigationKind kind;
        NavigationVerdict verdict;
    } cases[] = {
        { "velkari://localhost/index.html", Frame::Main, Navigate, Allow },
        { "velkari://localhost/other", Frame::Main, LinkClick, Allow },
        { "https://example.com/", Frame::Main, Navigate, Refuse }, // a script moving the page away
        { "https://example.com/", Frame::Main, LinkClick, OpenExternally },
        { "javascript:alert(1)", Frame::Main, LinkClick, Refuse },
        { "file:///home/user/report.pdf", Frame::Main, Navigate, Refuse }, // a file dropped onto the page
        { "https://example.com/", Frame::Sub, Navigate, Refuse },
        { "https://example.com/", Frame::Sub, LinkClick, Refuse },
        { "https://example.com/", Frame::Main, NewWindowByUser, OpenExternally },
        { "velkari://localhost/index.html", Frame::Main, NewWindowByUser, Refuse },
        { "smb://server/share", Frame::Main, NewWindowByUser, Refuse },
        // window.open from a script with no click behind it: nothing opens, not even an
        // address the grant allows.
        { "https://example.com/", Frame::Main, NewWindow, Refuse },
        { "mailto:someone@example.com", Frame::Main, NewWindow, Refuse },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation(c.url, c.frame, c.kind, "velkari://localhost"), c.verdict) << c.url;
}

TEST(Permissions, TheAppsOwnPageGetsNotificationsAndTheMicrophoneAlone)
{
    constexpr std::string_view k_app = "velkari://localhost";
    constexpr std::string_view k_page = "velkari://localhost/index.html";
    struct Case {
        PermissionKind kind;
        CaptureDevices devices;
        std::string_view page;
        bool allowed;
    };
    const Case cases[] = {
        { PermissionKind::Notifications, {}, k_page, true },
        { PermissionKind::Capture, { .audio = true }, k_page, true },
        { PermissionKind::Capture, { .video = true }, k_page, false },
        { PermissionKind::Capture, { .audio = true, .video = true }, k_page, false },
        { PermissionKind::Capture, { .display = true }, k_page, false },
        { PermissionKind::Capture, { .audio = true, .display = true }, k_page, false },
        { PermissionKind::Capture, {}, k_page, false },
        { PermissionKind::Other, {}, k_page, false },
        // Pages of other origins, including ones that merely look like ours.
        { PermissionKind::Notifications, {}, "http://localhost:8791/", false },
        { PermissionKind::Capture, { .audio = true }, "https://velkari.pro/", false },
        { PermissionKind::Notifications, {}, "velkari://localhost.evil.example/", false },
        { PermissionKind::Notifications, {}, "velkari://user@localhost/", false },
        { PermissionKind::Capture, { .audio = true }, "about:blank", false },
        { PermissionKind::Notifications, {}, "", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(permission_allowed(c.kind, c.devices, c.page, k_app), c.allowed)
            << static_cast<int>(c.kind) << " audio=" << c.devices.audio << " video=" << c.devices.video << " display=" << c.devices.display
            << " " << c.page;
    }

    EXPECT_TRUE(permission_granted("notifications", k_app, k_app));
    EXPECT_TRUE(permission_granted("microphone", k_app, k_app));
    for (std::string_view name : { "camera", "geolocation", "clipboard-read", "display-capture", "push", "" })
        EXPECT_FALSE(permission_granted(name, k_app, k_app)) << name;
    EXPECT_FALSE(permission_granted("notifications", "http://localhost:8791", k_app));
}

TEST(ServiceOrigin, OnlyAutomationAndBenchBuildsHonourAValidTestOverride)
{
    AppConfig automated = make_config(HostVariant::Automation);
    automated.automation = Automation::On;
    automated.service_origin = "https://api.example.test";
    AppConfig release = automated;
    release.automation = Automation::Off;
    release.bench_report = false;
    AppConfig bench = release;
    bench.bench_report = true;

    EXPECT_EQ(service_origin(automated, "http://127.0.0.1:41234"), "http://127.0.0.1:41234");
    EXPECT_EQ(service_origin(automated, std::nullopt), "https://api.example.test");
    EXPECT_EQ(service_origin(automated, ""), "https://api.example.test");
    EXPECT_EQ(service_origin(release, "http://127.0.0.1:41234"), "https://api.example.test");
    EXPECT_EQ(service_origin(bench, "http://127.0.0.1:41234"), "http://127.0.0.1:41234");
    EXPECT_FALSE(service_origin(bench, "http://example.com"));
    for (std::string_view bad :
        { "http://example.com", "http://127.0.0.1:1/path", "javascript:alert(1)", "https://a.test\"};alert(1);//" }) {
        auto origin = service_origin(automated, bad);
        ASSERT_FALSE(origin) << bad;
        EXPECT_NE(origin.error().find("VELKARI_TEST_SERVICE_ORIGIN"), std::string::npos);
    }
}

}
