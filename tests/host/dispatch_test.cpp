#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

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
            [this](platform::Os&, const commands::FileGrants&, const Json& a) -> commands::Answer {
                ++runs;
                return Json(a["token"].get<std::string>().size());
            } },
        { "check_watchdog_running", {},
            [this](platform::Os&, const commands::FileGrants&, const Json&) -> commands::Answer {
                ++runs;
                Json result = Json::object();
                result["running"] = true;
                result["pid"] = 4242;
                return result;
            } },
        { "clear_user_token", {},
            [this](platform::Os&, const commands::FileGrants&, const Json&) -> commands::Answer {
                ++runs;
                return Json(nullptr);
            } },
        { "stop_watchdog", {},
            [this](platform::Os&, const commands::FileGrants&, const Json&) -> commands::Answer {
                ++runs;
                return std::unexpected(std::string("Invalid digit found in string"));
            } },
        { "get_device_id", {},
            [this](platform::Os&, const commands::FileGrants&, const Json&) -> commands::Answer {
                ++runs;
                throw std::runtime_error("disk on fire");
            } },
        // Hands its work off, as the file reads do; the work counts separately.
        { "read_file_as_text", { { "path", app::ArgType::String } },
            [this](platform::Os&, const commands::FileGrants&, const Json& a) -> commands::Answer {
                ++runs;
                const std::string path = a["path"].get<std::string>();
                return commands::Work([this, path]() -> commands::Result {
                    ++work_runs;
                    if (path == "throws")
                        throw std::runtime_error("read failed midway");
                    Json content = Json::object();
                    content["text"] = path;
                    content["size"] = path.size();
                    return content;
                });
            } },
    };
    int work_runs = 0;
};

class Dispatch : public testing::Test {
protected:
    std::unique_ptr<platform::Os> m_os = platform::make_system_os();
    Recording m_recording;
    commands::FileGrants m_grants;
    app::Dispatcher m_dispatcher { m_recording.table, *m_os, m_grants };
};

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandled)
{
    for (std::string_view name :
        { "read_machine_token", "delete_machine_token", "Write_User_Token", "WRITE_USER_TOKEN", "write_user_token ", "", "writeUserToken" })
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

TEST_F(Dispatch, WorkIsHandedBackUnrunAndAnswersWhenItRuns)
{
    auto reply = m_dispatcher.call("read_file_as_text", Json::parse(R"({"path": "notes.txt"})"));
    ASSERT_TRUE(reply);
    auto* work = std::get_if<app::DeferredWork>(&*reply);
    ASSERT_TRUE(work) << "the answer came at once";
    EXPECT_EQ(m_recording.work_runs, 0) << "the work ran on the calling thread";
    // Serialised by the work itself, so that the window's thread never writes a large answer.
    EXPECT_EQ((*work)(), app::Outcome(R"({"text":"notes.txt","size":9})"));

    // Work that throws answers with a rejection like a body that throws.
    reply = m_dispatcher.call("read_file_as_text", Json::parse(R"({"path": "throws"})"));
    ASSERT_TRUE(reply && std::holds_alternative<app::DeferredWork>(*reply));
    EXPECT_EQ(std::get<app::DeferredWork>(*reply)(), app::Outcome(std::unexpected("Failed to run read_file_as_text: read failed midway")));

    // Bad arguments still answer at once, without the body.
    const int runs = m_recording.runs;
    reply = m_dispatcher.call("read_file_as_text", Json::parse(R"({"path": 1})"));
    ASSERT_TRUE(reply && std::holds_alternative<app::Outcome>(*reply) && !std::get<app::Outcome>(*reply));
    EXPECT_EQ(m_recording.runs, runs);
    // dispatch() does the work at once for callers without a worker.
    EXPECT_EQ(m_dispatcher.dispatch("read_file_as_text", Json::parse(R"({"path": "a"})")), app::Outcome(R"({"text":"a","size":1})"));
}

// The real file commands: a path the user never handed over is refused at once, before any work
// is handed off, so nothing of it reaches the worker or the disk.
TEST(CommandTable, FileReadsOfPathsNeverHandedOutAreRefusedAtOnce)
{
    auto os = platform::make_system_os();
    const commands::FileGrants grants;
    const app::Dispatcher dispatcher(app::command_table(), *os, grants);
    for (const char* command : { "read_file_as_text", "read_file_as_base64" }) {
        auto reply = dispatcher.call(command, Json::parse(R"({"path": "/etc/hostname"})"));
        ASSERT_TRUE(reply && std::holds_alternative<app::Outcome>(*reply)) << command;
        EXPECT_EQ(std::get<app::Outcome>(*reply),
            app::Outcome(
                std::unexpected("Failed to read /etc/hostname: only files chosen in the open dialog or dropped on the window can be read")))
            << command;
    }
}

TEST(Serialise, InvalidUtf8IsReplacedInsteadOfFailingTheAnswer)
{
    Json value = Json::object();
    value["text"] = std::string("a\xff"
                                "b");
    EXPECT_EQ(app::serialise(value),
        "{\"text\":\"a\xEF\xBF\xBD"
        "b\"}");
}

// The fast path copies plain ASCII as it is and hands everything else to the library, so each
// case mixes the two around the places where a cut could go wrong: escapes, a sequence left
// unfinished right before plain text, bytes that can never start one, and valid non-ASCII.
TEST(Serialise, GivesExactlyTheLibrarysTextWhereverPlainAsciiMeetsTheRest)
{
    std::vector<std::string> cases = {
        "",
        "plain text only",
        "quote \" backslash \\ slash / tab \t newline \n nul " + std::string(1, '\0') + " del \x7f end",
        "euro \xE2\x82\xAC, emoji \xF0\x9F\x98\x80, accent \xC3\xA9",
        // Two literals, because a hex escape would swallow the "a" of "after".
        std::string("cut \xE2\x82") + "after",
        "cut at the end \xF0\x9F\x98",
        "lone \xff and \x80 and \xC0\xAF overlong",
        "\xE2\x82\"quote after a cut",
        "\xED\xA0\x80 surrogate, \xF4\x90\x80\x80 past the last code point",
        std::string(100000, 'A') + "\xC3" + std::string(100000, '=') + "\x01",
    };
    // Plain text is scanned eight bytes at a time, so each kind of byte that stops the scan is
    // also put at every place in a word, and after the last whole word.
    const std::string stops[] = { "\"", "\\", "\x1f", "\x7f", "\xC3\xA9", "\xff", std::string(1, '\0') };
    for (const std::string& stop : stops) {
        for (std::size_t at = 0; at <= 17; ++at)
            cases.push_back(std::string(at, 'x') + stop + std::string(at % 9, 'y'));
    }
    for (const std::string& text : cases) {
        Json value = Json::object();
        value[text] = text;
        value["list"] = Json::array({ text, 1.5, -3, nullptr, true, Json::object() });
        EXPECT_EQ(app::serialise(value), value.dump(-1, ' ', false, Json::error_handler_t::replace)) << text.substr(0, 60);
    }
}

// The real table: exactly the fourteen names, each with its schema. Only bad calls are made,
// so no command body runs and nothing on this machine changes.
TEST(CommandTable, HoldsTheFourteenCommandsWithTheirArgumentKeys)
{
    std::set<std::string_view> names;
    for (const auto& command : app::command_table())
        names.insert(command.name);
    EXPECT_EQ(names,
        (std::set<std::string_view> { "get_device_id", "has_user_token", "read_user_token", "write_user_token", "clear_user_token",
            "has_machine_token", "write_machine_token", "find_demon_binary", "start_watchdog", "stop_watchdog", "check_watchdog_running",
            "read_file_as_base64", "read_file_as_text", "write_text_file" }));

    auto os = platform::make_system_os();
    const commands::FileGrants grants;
    app::Dispatcher dispatcher(app::command_table(), *os, grants);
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
        { "write_text_file", R"({"text": "x"})", "path" },
        { "write_text_file", R"({"path": "/tmp/x.md", "text": null})", "text" },
    };
    // Built by appending: GCC 12 at -O3 takes `"`" + name` for an overlapping copy.
    auto backquoted = [](std::string_view name) {
        std::string text = "`";
        text += name;
        text += '`';
        return text;
    };
    for (const auto& c : cases) {
        auto outcome = dispatcher.dispatch(c.command, Json::parse(c.args));
        ASSERT_TRUE(outcome && !*outcome) << c.command << " " << c.args;
        EXPECT_NE(outcome->error().find(backquoted(c.key)), std::string::npos) << outcome->error();
        EXPECT_NE(outcome->error().find(backquoted(c.command)), std::string::npos) << outcome->error();
    }
}

}
