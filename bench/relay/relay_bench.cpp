// Measures the relay end to end: a client socket, the relay and the real daemon, all on
// loopback. Prints figures; it never judges them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

using namespace velkari::relay_tests;

namespace {

std::optional<json> session_message(WsClient& client)
{
    return client.next_matching([](const json& m) { return m.value("type", "") == "session_event"; }, 30s);
}

}

int main(int argc, char** argv)
{
    const int turns = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pieces = argc > 2 ? std::atoi(argv[2]) : 20000;

    TempDir temp;
    MemoryStorage storage;
    storage.add_user(1, "bench-user");
    storage.add_machine("m1", 1, "Bench", "bench-machine");
    write_file(temp.path() / "appdata" / "velkari" / "machine_token", "bench-machine");
    write_file(temp.path() / "project" / "file.txt", "content\n");
    TestService service(storage);
    DaemonProcess daemon(temp.path() / "appdata", service.origin(), temp.path() / "daemon.log");

    auto client = WsClient::open(service.port(), "/ws/client");
    client->send({ { "type", "client_hello" }, { "user_token", "bench-user" } });
    if (!client->next_matching(
            [](const json& m) { return m.value("type", "") == "machines" && m["machines"][0]["online"] == true; }, 15s)) {
        std::fprintf(stderr, "the daemon did not come online\n");
        return 1;
    }
    client->send({ { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", (temp.path() / "project").string() },
        { "mode", "code" }, { "model", "bench" }, { "thinking", false } });
    auto created = client->next_matching([](const json& m) { return m.value("type", "") == "session_created"; });
    if (!created)
        return 1;
    const std::string session = (*created)["session_id"];
    auto wait_turn_end = [&] {
        return client
            ->next_matching(
                [](const json& m) { return m.value("type", "") == "session_event" && m["event"].value("kind", "") == "turn_complete"; },
                60s)
            .has_value();
    };

    std::vector<double> latencies;
    for (int i = 0; i < turns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        client->send({ { "type", "user_message" }, { "session_id", session }, { "content", "read file.txt" }, { "thinking", false } });
        if (!session_message(*client))
            return 1;
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!wait_turn_end())
            return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("relay latency, user_message -> first session_event (%d turns): median %.3f ms, p90 %.3f ms\n", turns,
        latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10]);

    client->send(
        { { "type", "user_message" }, { "session_id", session }, { "content", "long " + std::to_string(pieces) }, { "thinking", false } });
    if (!session_message(*client))
        return 1;
    const auto start = std::chrono::steady_clock::now();
    long events = 1;
    while (auto message = client->next(60s)) {
        if (message->value("type", "") != "session_event")
            continue;
        ++events;
        if ((*message)["event"].value("kind", "") == "turn_complete")
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("relay throughput, long streamed answer: %ld events in %.3f s = %.0f events/s\n", events, seconds,
        static_cast<double>(events) / seconds);
    daemon.terminate();
    return 0;
}
