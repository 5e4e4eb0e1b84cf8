// Stored sessions and messages, isolation between users, persistence, and usage figures.

#include <gtest/gtest.h>
#include <thread>

#include "support.h"

using namespace velkari::service::testing;
using nlohmann::json;

namespace {

std::string create(const ServiceProcess& svc, const std::string& token, const std::string& title)
{
    auto reply = svc.post("/sessions", { { "mode", "cloud" }, { "title", title } }, token);
    if (reply.status != 201)
        throw std::runtime_error("create failed: " + reply.body);
    return reply.json().at("session").at("id");
}

std::vector<std::string> listed_titles(const ServiceProcess& svc, const std::string& token)
{
    std::vector<std::string> titles;
    const json listed = svc.get("/sessions", token).json();
    for (const auto& s : listed.at("sessions"))
        titles.push_back(s.at("title"));
    return titles;
}

}

TEST(Sessions, CreateSaveListPinAndDelete)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    std::string token = svc.sign_in("ann@example.com");

    auto created = svc.post("/sessions", { { "mode", "cloud" }, { "title", "First chat" } }, token);
    ASSERT_EQ(created.status, 201u);
    json session = created.json().at("session");
    EXPECT_EQ(session.at("mode"), "cloud");
    EXPECT_EQ(session.at("pinned"), false);
    EXPECT_FALSE(session.contains("machine_id"));
    EXPECT_FALSE(session.contains("pinned_at"));
    const std::string id = session.at("id");
    const std::string second = create(svc, token, "Second chat");

    // Messages come back in the order saved, exactly as stored.
    json user_content = { { "text", "Привет" }, { "attachments", json::array({ { { "name", "a.txt" }, { "type", "text" } } }) } };
    json assistant_content = { { "blocks", json::array({ { { "type", "text" }, { "content", "**Hi**" } } }) } };
    std::string before = session.at("updated_at");
    ASSERT_EQ(svc.post("/sessions/" + id + "/messages", { { "role", "user" }, { "content", user_content } }, token).status, 201u);
    ASSERT_EQ(svc.post("/sessions/" + id + "/messages", { { "role", "assistant" }, { "content", assistant_content } }, token).status, 201u);
    auto messages = svc.get("/sessions/" + id + "/messages", token).json().at("messages");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("role"), "user");
    EXPECT_EQ(messages[0].at("content"), user_content);
    EXPECT_EQ(messages[1].at("role"), "assistant");
    EXPECT_EQ(messages[1].at("content"), assistant_content);
    EXPECT_FALSE(messages[0].at("created_at").get<std::string>().empty());

    // Saving a message moves the session's change time and so its place in the list.
    auto listed = svc.get("/sessions", token).json().at("sessions");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("id"), id);
    EXPECT_GT(listed[0].at("updated_at").get<std::string>(), before);
    EXPECT_EQ(listed_titles(svc, token), (std::vector<std::string> { "First chat", "Second chat" }));

    // Pinned sessions come first, the latest pin first; unpinning returns to change order.
    auto pinned = svc.patch("/sessions/" + second + "/pin", { { "pinned", true } }, token);
    ASSERT_EQ(pinned.status, 200u);
    EXPECT_EQ(pinned.json().at("session").at("pinned"), true);
    EXPECT_TRUE(pinned.json().at("session").contains("pinned_at"));
    EXPECT_EQ(listed_titles(svc, token), (std::vector<std::string> { "Second chat", "First chat" }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    svc.patch("/sessions/" + id + "/pin", { { "pinned", true } }, token);
    EXPECT_EQ(listed_titles(svc, token), (std::vector<std::string> { "First chat", "Second chat" }));
    auto unpinned = svc.patch("/sessions/" + id + "/pin", { { "pinned", false } }, token).json().at("session");
    EXPECT_EQ(unpinned.at("pinned"), false);
    EXPECT_FALSE(unpinned.contains("pinned_at"));
    EXPECT_EQ(listed_titles(svc, token), (std::vector<std::string> { "Second chat", "First chat" }));

    // Deleting answers a JSON body (the client refuses empty 2xx answers) and takes the messages.
    auto deleted = svc.del("/sessions/" + id, token);
    ASSERT_EQ(deleted.status, 200u);
    EXPECT_NO_THROW(deleted.json());
    EXPECT_EQ(svc.get("/sessions/" + id + "/messages", token).status, 404u);
    EXPECT_EQ(svc.del("/sessions/" + id, token).status, 404u);
    EXPECT_EQ(listed_titles(svc, token), (std::vector<std::string> { "Second chat" }));
}

TEST(Sessions, EachUserSeesOnlyTheirOwn)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    std::string ann = svc.sign_in("ann@example.com");
    std::string bob = svc.sign_in("bob@example.com");
    const std::string id = create(svc, ann, "Ann's");
    svc.post("/sessions/" + id + "/messages", { { "role", "user" }, { "content", { { "text", "secret" } } } }, ann);

    EXPECT_TRUE(svc.get("/sessions", bob).json().at("sessions").empty());
    struct Attempt {
        std::string method;
        std::string target;
        json body;
    };
    const std::vector<Attempt> attempts {
        { "GET", "/sessions/" + id, nullptr },
        { "GET", "/sessions/" + id + "/messages", nullptr },
        { "POST", "/sessions/" + id + "/messages", { { "role", "user" }, { "content", { { "text", "x" } } } } },
        { "PATCH", "/sessions/" + id + "/pin", { { "pinned", true } } },
        { "DELETE", "/sessions/" + id, nullptr },
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.method + " " + a.target);
        auto reply = svc.send({ a.method, a.target, a.body.is_null() ? "" : a.body.dump(),
            { { "Authorization", "Bearer " + bob }, { "Content-Type", "application/json" } } });
        EXPECT_EQ(reply.status, 404u);
        EXPECT_EQ(reply.json().at("error"), "Session not found");
    }
    // Nothing Bob tried changed Ann's session.
    auto messages = svc.get("/sessions/" + id + "/messages", ann).json().at("messages");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(svc.get("/sessions/" + id, ann).json().at("session").at("pinned"), false);

    // A session may name only a machine of its own user.
    EXPECT_EQ(svc.post("/sessions", { { "mode", "code" }, { "title", "t" }, { "machine_id", "someone-else" } }, bob).status, 404u);
}

TEST(Sessions, SurviveARestart)
{
    TempDir dir;
    std::string token;
    std::string id;
    {
        ServiceProcess svc(dir.path() / "s.db");
        token = svc.sign_in("ann@example.com");
        id = create(svc, token, "Kept");
        svc.post("/sessions/" + id + "/messages", { { "role", "user" }, { "content", { { "text", "remember me" } } } }, token);
        svc.patch("/sessions/" + id + "/pin", { { "pinned", true } }, token);
        svc.put("/auth/preferences", { { "model", "m" } }, token);
        EXPECT_EQ(svc.stop(), 0);
    }
    ServiceProcess svc(dir.path() / "s.db");
    ASSERT_EQ(svc.get("/auth/me", token).status, 200u);
    auto sessions = svc.get("/sessions", token).json().at("sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].at("id"), id);
    EXPECT_EQ(sessions[0].at("pinned"), true);
    EXPECT_EQ(svc.get("/sessions/" + id + "/messages", token).json().at("messages")[0].at("content").at("text"), "remember me");
    EXPECT_EQ(svc.get("/auth/preferences", token).json().at("preferences").at("model"), "m");
}

TEST(Usage, MovesWithCloudTurnsAndStopsAtTheQuota)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--window-quota", "4", "--weekly-quota", "8" });
    std::string token = svc.sign_in("ann@example.com");
    std::string other = svc.sign_in("bob@example.com");

    auto usage = svc.get("/usage/me", token).json();
    EXPECT_EQ(usage.at("window").at("percent"), 0);
    EXPECT_EQ(usage.at("weekly").at("percent"), 0);
    EXPECT_GT(
        usage.at("window").at("resets_at").get<std::string>(), svc.get("/auth/me", token).json()["user"]["created_at"].get<std::string>());

    for (int turn = 1; turn <= 4; ++turn) {
        ASSERT_EQ(svc.cloud(token, "hello").status, 200u);
        auto now = svc.get("/usage/me", token).json();
        EXPECT_DOUBLE_EQ(now.at("window").at("percent").get<double>(), turn * 25.0);
        EXPECT_DOUBLE_EQ(now.at("weekly").at("percent").get<double>(), turn * 12.5);
    }
    auto refused = svc.cloud(token, "hello");
    EXPECT_EQ(refused.status, 429u);
    EXPECT_NE(refused.json().at("error").get<std::string>().find("Usage limit reached"), std::string::npos);
    // A refused turn is not counted, and other users are not affected.
    EXPECT_EQ(svc.get("/usage/me", token).json().at("window").at("percent"), 100);
    EXPECT_EQ(svc.get("/usage/me", other).json().at("window").at("percent"), 0);
    EXPECT_EQ(svc.cloud(other, "hello").status, 200u);
}

TEST(Sessions, RequestsNamedByTheClientAreStoredOnce)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    std::string token = svc.sign_in("ann@example.com");
    const json record = { { "mode", "cloud" }, { "title", "Retried" }, { "client_id", "conv-1" } };

    // A creation repeated after its answer was lost finds the first session; another user's
    // session with the same client id is their own.
    auto first = svc.post("/sessions", record, token);
    auto again = svc.post("/sessions", record, token);
    ASSERT_EQ(first.status, 201u);
    ASSERT_EQ(again.status, 200u);
    const std::string id = first.json().at("session").at("id");
    EXPECT_EQ(again.json().at("session").at("id"), id);
    std::string other = svc.sign_in("bob@example.com");
    EXPECT_NE(svc.post("/sessions", record, other).json().at("session").at("id"), id);

    // A message saved again under its client id replaces the first in its place.
    const std::string path = "/sessions/" + id + "/messages";
    const json question_failed = { { "text", "q" }, { "delivery", "failed" } };
    const json question = { { "text", "q" } };
    const json answer = { { "blocks", json::array() } };
    EXPECT_EQ(svc.post(path, { { "role", "user" }, { "content", question_failed }, { "client_id", "conv-1/u1" } }, token).status, 201u);
    EXPECT_EQ(svc.post(path, { { "role", "assistant" }, { "content", answer }, { "client_id", "conv-1/a1" } }, token).status, 201u);
    EXPECT_EQ(svc.post(path, { { "role", "user" }, { "content", question }, { "client_id", "conv-1/u1" } }, token).status, 200u);
    EXPECT_EQ(svc.post(path, { { "role", "user" }, { "content", question } }, token).status, 201u);
    auto messages = svc.get(path, token).json().at("messages");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].at("content"), question);
    EXPECT_EQ(messages[0].at("client_id"), "conv-1/u1");
    EXPECT_EQ(messages[1].at("role"), "assistant");
    EXPECT_FALSE(messages[2].contains("client_id"));

    // A client id is checked like any text field, and never names a message of the other role.
    struct Refused {
        json body;
        unsigned status;
    };
    for (const auto& [body, status] : std::vector<Refused> {
             { { { "role", "assistant" }, { "content", answer }, { "client_id", "conv-1/u1" } }, 409u },
             { { { "role", "user" }, { "content", question }, { "client_id", 7 } }, 400u },
             { { { "role", "user" }, { "content", question }, { "client_id", std::string(129, 'x') } }, 400u },
         })
        EXPECT_EQ(svc.post(path, body, token).status, status) << body.dump();
}
