#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/dispatch.h"

namespace {

using namespace velkari;
using app::Json;

// A table of the same shape as the real one whose bodies only record that they ran, so every
// case can check that a rejected call never reached its body.
struct Recording {
    int runs = 0;
    std::vector<app::Command> table {
        { "write_user_token", { { "token", app::ArgType::String } },
            [this](platform::Os&, const Json& a) -> commands::Result {
                ++runs;
                return Json(a["token"].get<std::string>().size());
            } },
        { "check_watchdog_running", {},
            [this](platform::Os&, const Json&) -> commands::Result {
                ++runs;
                Json result = Json::object();
                result["running"] = true;
                result["pid"] = 4242;
                return result;
            } },
        { "clear_user_token", {}, [this](platform::Os&, const Json&) -> commands::Result { ++runs; return Json(nullptr); } },
        { "stop_watchdog", {}, [this](platform::Os&, const Json&) -> commands::Result { ++runs; return std::unexpected(std::string("Invalid digit found in string")); } },
        { "get_device_id", {}, [this](platform::Os&, const Json&) -> commands::Result { ++runs; throw std::runtime_error("disk on fire"); } },
    };
};

class Dispatch : public testing::Test {
protected:
    std::unique_ptr<platform::Os> m_os = platform::make_system_os();
    Recording m_recording;
    app::Dispatcher m_dispatcher { m_recording.table, *m_os };
};

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandled)
{
    for (std::string_view name : { "read_machine_token", "delete_machine_token", "Write_User_Token", "WRITE_USER_TOKEN", "write_user_token ", "", "writeUserToken" })
        EXPECT_FALSE(m_dispatcher.dispatch(name, Json::object())) << name;
    EXPECT_EQ(m_recording.runs, 0);
}

TEST_F(Dispatch, BadArgumentsNameTheKeyAndTheCommandAndNeverRunTheBody)
{
    const struct {
        const char* args;
        const char* problem;
    } cases[] = {
        { R"({})", "missing" },
        { R"({"Token": "abc"})", "missing" },
        { R"({"token": 42})", "number" },
        { R"({"token": null})", "null" },
        { R"({"token": ["a"]})", "array" },
        { R"({"token": {"value": "a"}})", "object" },
        { R"(null)", "missing" },
    };
    for (const auto& c : cases) {
        auto outcome = m_dispatcher.dispatch("write_user_token", Json::parse(c.args));
        ASSERT_TRUE(outcome) << c.args;
        ASSERT_FALSE(*outcome) << c.args;
        EXPECT_NE(outcome->error().find("`token`"), std::string::npos) << outcome->error();
        EXPECT_NE(outcome->error().find("`write_user_token`"), std::string::npos) << outcome->error();
        EXPECT_NE(outcome->error().find(c.problem), std::string::npos) << outcome->error();
    }
    auto not_an_object = m_dispatcher.dispatch("clear_user_token", Json::parse(R"(["token"])"));
    ASSERT_TRUE(not_an_object && !*not_an_object);
    EXPECT_NE(not_an_object->error().find("`clear_user_token`"), std::string::npos);
    EXPECT_EQ(m_recording.runs, 0);
}

TEST_F(Dispatch, AnswersWithTheBodysResultOrItsTextUnchanged)
{
    EXPECT_EQ(m_dispatcher.dispatch("write_user_token", Json::parse(R"({"token": "abc", "extra": 1})")), app::Outcome("3"));
    // Unit results become null, and object fields keep the order the body built them in.
    EXPECT_EQ(m_dispatcher.dispatch("clear_user_token", Json::object()), app::Outcome("null"));
    EXPECT_EQ(m_dispatcher.dispatch("clear_user_token", Json()), app::Outcome("null"));
    EXPECT_EQ(m_dispatcher.dispatch("check_watchdog_running", Json::object()), app::Outcome(R"({"running":true,"pid":4242})"));
    EXPECT_EQ(m_dispatcher.dispatch("stop_watchdog", Json::object()), app::Outcome(std::unexpected("Invalid digit found in string")));
    EXPECT_EQ(m_recording.runs, 5);
}

TEST_F(Dispatch, ABodyThatThrowsIsRejectedAndTheDispatcherGoesOn)
{
    auto outcome = m_dispatcher.dispatch("get_device_id", Json::object());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error(), "Failed to run get_device_id: disk on fire");
    EXPECT_EQ(m_dispatcher.dispatch("clear_user_token", Json::object()), app::Outcome("null"));
}

TEST(Serialise, InvalidUtf8IsReplacedInsteadOfFailingTheAnswer)
{
    Json value = Json::object();
    value["text"] = std::string("a\xff" "b");
    EXPECT_EQ(app::serialise(value), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
}

// The real table: exactly the thirteen names, each with its schema. Only bad calls are made,
// so no command body runs and nothing on this machine changes.
TEST(CommandTable, HoldsTheThirteenCommandsWithTheirArgumentKeys)
{
    std::set<std::string_view> names;
    for (const auto& command : app::command_table())
        names.insert(command.name);
    EXPECT_EQ(names, (std::set<std::string_view> { "get_device_id", "has_user_token", "read_user_token", "write_user_token", "clear_user_token",
                         "has_machine_token", "write_machine_token", "find_demon_binary", "start_watchdog", "stop_watchdog",
                         "check_watchdog_running", "read_file_as_base64", "read_file_as_text" }));

    auto os = platform::make_system_os();
    app::Dispatcher dispatcher(app::command_table(), *os);
    const struct {
        const char* command;
        const char* args;
        const char* key;
    } cases[] = {
        { "write_user_token", R"({})", "token" },
        { "write_user_token", R"({"token": 7})", "token" },
        { "write_machine_token", R"({"machine_token": "x"})", "token" },
        { "start_watchdog", R"({"binary_path": "/bin/true"})", "binaryPath" },
        { "start_watchdog", R"({"binarypath": "/bin/true"})", "binaryPath" },
        { "read_file_as_base64", R"({"path": false})", "path" },
        { "read_file_as_text", R"({"file": "/etc/hostname"})", "path" },
    };
    for (const auto& c : cases) {
        auto outcome = dispatcher.dispatch(c.command, Json::parse(c.args));
        ASSERT_TRUE(outcome && !*outcome) << c.command << " " << c.args;
        EXPECT_NE(outcome->error().find("`" + std::string(c.key) + "`"), std::string::npos) << outcome->error();
        EXPECT_NE(outcome->error().find("`" + std::string(c.command) + "`"), std::string::npos) << outcome->error();
    }
}

}
