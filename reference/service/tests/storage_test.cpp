// The database class on its own: what the relay relies on (machine tokens, re-pairing, code
// sessions) and what cannot be seen over HTTP.

#include <fstream>
#include <gtest/gtest.h>

#include "storage.h"
#include "support.h"
#include "util.h"

using namespace velkari::service;
using velkari::service::testing::TempDir;

namespace {

struct Paired {
    MachineRecord machine;
    std::string token;
};

Paired pair(Storage& storage, std::int64_t user_id, const std::string& device_id)
{
    const auto now = now_ms();
    auto start = storage.create_pairing(now + 60'000);
    auto machine = storage.claim_pairing(start.code, user_id, "Desktop", device_id, now);
    if (!machine)
        throw std::runtime_error("claim failed");
    return { *machine, *storage.pairing_status(start.token, now)->machine_token };
}

std::int64_t user(Storage& storage, const std::string& email)
{
    const auto now = now_ms();
    auto code = storage.create_device_code(now + 60'000);
    storage.approve_device_code(code, email, now);
    return storage.take_device_token(code, now)->user.id;
}

}

TEST(Storage, RepairingADeviceReplacesItsTokenButNeverTouchesAnotherUsersMachine)
{
    TempDir dir;
    auto storage = std::move(*Storage::open((dir.path() / "s.db").string()));
    auto ann = user(*storage, "ann@example.com");
    auto bob = user(*storage, "bob@example.com");

    auto first = pair(*storage, ann, "device-1");
    ASSERT_TRUE(storage->machine_for_token(first.token));
    EXPECT_EQ(storage->machine_for_token(first.token)->user_id, ann);

    auto again = pair(*storage, ann, "device-1");
    EXPECT_EQ(again.machine.id, first.machine.id);
    EXPECT_FALSE(storage->machine_for_token(first.token)) << "the old machine token must stop working";
    EXPECT_EQ(storage->machine_for_token(again.token)->id, first.machine.id);
    EXPECT_EQ(storage->machines_of_user(ann).size(), 1u);

    // The same computer signed in by another user becomes that user's own machine.
    auto bobs = pair(*storage, bob, "device-1");
    EXPECT_NE(bobs.machine.id, first.machine.id);
    EXPECT_EQ(storage->machine_for_token(again.token)->user_id, ann);
    EXPECT_EQ(storage->machine_for_token(bobs.token)->user_id, bob);
    EXPECT_EQ(storage->machines_of_user(bob).size(), 1u);
}

TEST(Storage, TokensAndCodesAreStoredOnlyAsHashes)
{
    TempDir dir;
    const auto path = dir.path() / "s.db";
    std::string user_token;
    std::string machine_token;
    std::string pairing_token;
    {
        auto storage = std::move(*Storage::open(path.string()));
        const auto now = now_ms();
        auto code = storage->create_device_code(now + 60'000);
        storage->approve_device_code(code, "ann@example.com", now);
        auto grant = storage->take_device_token(code, now);
        user_token = grant->token;
        auto start = storage->create_pairing(now + 60'000);
        pairing_token = start.token;
        ASSERT_TRUE(storage->claim_pairing(start.code, grant->user.id, "Desktop", "d", now));
        machine_token = *storage->pairing_status(start.token, now)->machine_token;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream wal(path.string() + "-wal", std::ios::binary);
    bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(user_token), std::string::npos);
    EXPECT_EQ(bytes.find(machine_token), std::string::npos);
    EXPECT_NE(bytes.find(sha256_hex(user_token)), std::string::npos);

    // After a restart the clear machine token is gone; the next status poll mints a new one
    // that replaces the lost one.
    auto storage = std::move(*Storage::open(path.string()));
    auto status = storage->pairing_status(pairing_token, now_ms());
    ASSERT_TRUE(status && status->machine_token);
    EXPECT_NE(*status->machine_token, machine_token);
    EXPECT_TRUE(storage->machine_for_token(*status->machine_token));
    EXPECT_FALSE(storage->machine_for_token(machine_token));
    EXPECT_TRUE(storage->user_for_token(user_token));
}

TEST(Storage, CodeSessionsOfTheRelayAreOrdinarySessions)
{
    TempDir dir;
    auto storage = std::move(*Storage::open((dir.path() / "s.db").string()));
    auto ann = user(*storage, "ann@example.com");
    auto machine = pair(*storage, ann, "d1").machine;
    auto id = storage->create_code_session(ann, machine.id, "/home/ann/project", "Fix the build");
    storage->save_message(id, "user", { { "text", "fix it" } });
    storage->save_message(id, "assistant", { { "blocks", nlohmann::json::array() } });
    storage->save_message("no-such-session", "user", { { "text", "lost" } });

    auto session = storage->session(id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->mode, "code");
    EXPECT_EQ(session->machine_id, machine.id);
    EXPECT_EQ(session->project_path, "/home/ann/project");
    auto listed = storage->sessions_of(ann);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Fix the build");
    auto messages = storage->messages_of(id);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content["text"], "fix it");
    EXPECT_FALSE(storage->session("no-such-session"));
}

TEST(Storage, RefusesAFileThatIsNotADatabase)
{
    TempDir dir;
    const auto path = dir.path() / "not.db";
    std::ofstream(path) << "this is not a database, just some text that is long enough to look like a header";
    auto storage = Storage::open(path.string());
    ASSERT_FALSE(storage);
    EXPECT_NE(storage.error().find("not.db"), std::string::npos);
}
