// Device-code sign-in, machine pairing and preferences against a running service.

#include <gtest/gtest.h>
#include <thread>

#include "support.h"

using namespace velkari::service::testing;
using nlohmann::json;

namespace {

Reply approve(const ServiceProcess& svc, const std::string& code, const std::string& email)
{
    return svc.send(
        { "POST", "/auth/verify", "code=" + code + "&email=" + email, { { "Content-Type", "application/x-www-form-urlencoded" } } });
}

}

TEST(DeviceFlow, PendingThenApprovedOnceThenExpired)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    auto start = svc.post("/auth/device-code", nullptr);
    ASSERT_EQ(start.status, 200u);
    const std::string code = start.json().at("code");
    EXPECT_EQ(start.json().at("verify_url"), svc.origin() + "/auth/verify?code=" + code);

    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).json(), json({ { "status", "pending" } }));
    auto page = svc.get("/auth/verify?code=" + code);
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("name=\"email\""), std::string::npos);
    EXPECT_NE(page.body.find("Approve"), std::string::npos);

    // The address is normalised, so the same person signs in to one account whatever the case.
    ASSERT_EQ(approve(svc, code, "%20Ann%40Example.COM").status, 200u);
    auto granted = svc.get("/auth/device-token?code=" + code).json();
    EXPECT_EQ(granted.at("status"), "approved");
    EXPECT_EQ(granted.at("user").at("email"), "ann@example.com");
    const std::string token = granted.at("token");
    EXPECT_GE(token.size(), 43u);

    auto me = svc.get("/auth/me", token);
    ASSERT_EQ(me.status, 200u);
    EXPECT_EQ(me.json().at("user").at("email"), "ann@example.com");
    EXPECT_EQ(me.json().at("user").at("id"), granted.at("user").at("id"));

    // The code hands out one token only; a later poll is told to stop.
    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).json().at("status"), "expired");
    EXPECT_EQ(approve(svc, code, "mallory@example.com").status, 410u);

    // A second sign-in of the same address reaches the same account with a new token.
    std::string again = svc.sign_in("ann@example.com");
    EXPECT_NE(again, token);
    EXPECT_EQ(svc.get("/auth/me", again).json().at("user").at("id"), granted.at("user").at("id"));
}

TEST(DeviceFlow, CodesExpireAndCannotBeApprovedLate)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--code-lifetime", "0.3" });
    const std::string code = svc.post("/auth/device-code", nullptr).json().at("code");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).json().at("status"), "expired");
    EXPECT_EQ(svc.get("/auth/verify?code=" + code).status, 410u);
    EXPECT_EQ(approve(svc, code, "late@example.com").status, 410u);
    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).json().at("status"), "expired");
}

TEST(DeviceFlow, ExpiredCodesAndPairingsArePurgedALifetimeLater)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--code-lifetime", "1" });
    const std::string token = svc.sign_in("ann@example.com");
    const std::string code = svc.post("/auth/device-code", nullptr).json().at("code");
    const std::string pairing = svc.post("/machines/pair/init", nullptr, token).json().at("pairing_token");
    // Shortly after expiry a late poll still learns that the code expired...
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    svc.post("/auth/device-code", nullptr);
    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).status, 200u);
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + pairing, token).json().at("status"), "expired");
    // ...and a lifetime later the records are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    svc.post("/auth/device-code", nullptr);
    svc.post("/machines/pair/init", nullptr, token);
    EXPECT_EQ(svc.get("/auth/device-token?code=" + code).status, 404u);
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + pairing, token).status, 404u);
}

TEST(DeviceFlow, NoApprovalWithoutAValidUser)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    const std::string code = svc.post("/auth/device-code", nullptr).json().at("code");
    for (std::string email :
        { "", "plain", "a@b", "@example.com", "two@@example.com", "sp%20ace@example.com", "%3Cscript%3E@example.com" }) {
        SCOPED_TRACE(email);
        auto page = approve(svc, code, email);
        EXPECT_EQ(page.status, 400u);
        // The form comes back with the typed text escaped, never as markup.
        EXPECT_EQ(page.body.find("<script>"), std::string::npos);
        EXPECT_EQ(svc.get("/auth/device-token?code=" + code).json(), json({ { "status", "pending" } }));
    }
    auto missing_code
        = svc.send({ "POST", "/auth/verify", "email=a@example.com", { { "Content-Type", "application/x-www-form-urlencoded" } } });
    EXPECT_EQ(missing_code.status, 404u);

    auto unknown = svc.get("/auth/device-token?code=not-a-code");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.json().at("status"), "expired");
    EXPECT_EQ(svc.get("/auth/device-token").status, 400u);
}

TEST(Pairing, PendingUntilClaimedThenPairedWithAMachineToken)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    std::string token = svc.sign_in("ann@example.com");

    auto init = svc.post("/machines/pair/init", nullptr);
    ASSERT_EQ(init.status, 200u);
    const std::string code = init.json().at("pairing_code");
    const std::string pairing_token = init.json().at("pairing_token");
    EXPECT_NE(code, pairing_token);
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + pairing_token).json(), json({ { "status", "pending" } }));

    auto claim = svc.post(
        "/machines/pair/claim", { { "code", code }, { "machine_name", "Desktop (Linux x86_64)" }, { "device_id", "device-1" } }, token);
    ASSERT_EQ(claim.status, 200u) << claim.body;
    auto status = svc.get("/machines/pair/status?token=" + pairing_token).json();
    EXPECT_EQ(status.at("status"), "paired");
    const std::string machine_token = status.at("machineToken");
    EXPECT_GE(machine_token.size(), 43u);
    // Polling again answers the same token, so a lost answer does not strand the client.
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + pairing_token).json().at("machineToken"), machine_token);

    // The pairing code is single use, the token of a pairing names nothing else, and the
    // pairing code cannot be used in place of the pairing token.
    EXPECT_EQ(svc.post("/machines/pair/claim", { { "code", code }, { "machine_name", "x" }, { "device_id", "d" } }, token).status, 409u);
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + code).status, 404u);

    // Re-pairing the same device gives the same machine a new token.
    auto second = svc.post("/machines/pair/init", nullptr).json();
    auto reclaim = svc.post("/machines/pair/claim",
        { { "code", second.at("pairing_code") }, { "machine_name", "Renamed" }, { "device_id", "device-1" } }, token);
    ASSERT_EQ(reclaim.status, 200u);
    EXPECT_EQ(reclaim.json().at("machine").at("id"), claim.json().at("machine").at("id"));
    auto second_status = svc.get("/machines/pair/status?token=" + second.at("pairing_token").get<std::string>()).json();
    EXPECT_NE(second_status.at("machineToken"), machine_token);
}

TEST(Pairing, ClaimNeedsAUserAndAFreshCode)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--code-lifetime", "0.3" });
    std::string token = svc.sign_in("ann@example.com");
    auto init = svc.post("/machines/pair/init", nullptr).json();
    json body = { { "code", init.at("pairing_code") }, { "machine_name", "Desktop" }, { "device_id", "d1" } };

    EXPECT_EQ(svc.post("/machines/pair/claim", body).status, 401u);
    EXPECT_EQ(svc.post("/machines/pair/claim", body, "wrong-token").status, 401u);
    EXPECT_EQ(svc.post("/machines/pair/claim", { { "code", "nope" }, { "machine_name", "D" }, { "device_id", "d" } }, token).status, 404u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(svc.post("/machines/pair/claim", body, token).status, 410u);
    EXPECT_EQ(svc.get("/machines/pair/status?token=" + init.at("pairing_token").get<std::string>()).json().at("status"), "expired");
}

TEST(Preferences, PartialRecordsMerge)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    std::string token = svc.sign_in("ann@example.com");
    EXPECT_EQ(svc.get("/auth/preferences", token).json(), json({ { "preferences", json::object() } }));

    struct Step {
        json put;
        json expected;
    };
    const std::vector<Step> steps {
        { { { "model", "claude-sonnet-4-6" } }, { { "model", "claude-sonnet-4-6" } } },
        { { { "thinking", true } }, { { "model", "claude-sonnet-4-6" }, { "thinking", true } } },
        { { { "effort", "high" } }, { { "model", "claude-sonnet-4-6" }, { "thinking", true }, { "effort", "high" } } },
        { { { "effort", nullptr } }, { { "model", "claude-sonnet-4-6" }, { "thinking", true }, { "effort", nullptr } } },
        { { { "thinking", false }, { "unknown", 1 } }, { { "model", "claude-sonnet-4-6" }, { "thinking", false }, { "effort", nullptr } } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.put.dump());
        auto put = svc.put("/auth/preferences", step.put, token);
        ASSERT_EQ(put.status, 200u) << put.body;
        EXPECT_EQ(put.json().at("preferences"), step.expected);
        EXPECT_EQ(svc.get("/auth/preferences", token).json().at("preferences"), step.expected);
    }

    // Bad values are refused whole: nothing of such a record is kept.
    for (const json& bad : { json { { "thinking", "yes" } }, json { { "effort", "extreme" } }, json { { "model", 5 } },
             json { { "model", "other" }, { "effort", 3 } } }) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(svc.put("/auth/preferences", bad, token).status, 400u);
    }
    EXPECT_EQ(svc.get("/auth/preferences", token).json().at("preferences"), steps.back().expected);

    // Preferences belong to their user.
    std::string other = svc.sign_in("bob@example.com");
    EXPECT_EQ(svc.get("/auth/preferences", other).json().at("preferences"), json::object());
}
