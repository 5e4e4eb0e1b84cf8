// The reference agent daemon. The desktop starts it without arguments; it finds the data
// directory by the desktop's own rule, records its pid there, and connects this machine to the
// service with the machine token from the same directory.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "agent.h"
#include "connection.h"
#include "daemon_log.h"
#include "data_dir.h"

namespace fs = std::filesystem;
using namespace velkari::daemon;

namespace {

std::string default_origin()
{
    if (const char* origin = std::getenv("VELKARI_SERVICE_ORIGIN"); origin && *origin)
        return origin;
    return VELKARI_DEFAULT_SERVICE_ORIGIN;
}

void usage()
{
    std::cout << "Usage: velkari [--service https://HOST[:PORT] | http://127.0.0.1:PORT]\n"
                 "Connects this machine to the Velkari service and runs the demo agent.\n"
                 "The service origin comes from --service, else VELKARI_SERVICE_ORIGIN, else the build's origin ("
              << VELKARI_DEFAULT_SERVICE_ORIGIN << ").\n";
}

}

int main(int argc, char** argv)
{
    std::string origin = default_origin();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage();
            return 0;
        }
        if (argument == "--service" && i + 1 < argc) {
            origin = argv[++i];
            continue;
        }
        std::cerr << "velkari: unknown argument " << argument << "\n";
        usage();
        return 2;
    }

    auto endpoint = parse_service_origin(origin);
    if (!endpoint) {
        std::cerr << "velkari: " << endpoint.error() << "\n";
        return 2;
    }
    auto directory = data_directory();
    if (!directory) {
        std::cerr << "velkari: Could not determine data directory\n";
        return 1;
    }
    // The desktop may close the terminal or pipe we were started from; neither should end us.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);

    // The close signals are taken over before the pid file names us: the desktop may ask us to
    // close as soon as it reads that file, and a signal arriving before this would end us with
    // the default action and leave the file behind. The signal set holds such a signal until the
    // wait below is in place.
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);

    // A daemon that loads for a while before it is up, for tests of what the desktop does
    // meanwhile: the pid file, which tells the desktop that the daemon runs, comes after it.
    if (const char* delay = std::getenv("VELKARI_DEMO_START_DELAY_MS"))
        ::usleep(static_cast<useconds_t>(std::strtol(delay, nullptr, 10)) * 1000);
    std::error_code ec;
    fs::create_directories(*directory, ec);
    daemon_log().open_file(*directory);
    if (ec || !write_pid_file(*directory)) {
        log_line("velkari: cannot write watchdog.pid in " + directory->string());
        return 1;
    }

    AgentOptions agent_options;
    if (const char* pace = std::getenv("VELKARI_DEMO_PACE_MS"))
        agent_options.pace = std::chrono::milliseconds(std::strtol(pace, nullptr, 10));

    ConnectionOptions connection_options;
    connection_options.endpoint = *endpoint;
    connection_options.read_machine_token = [dir = *directory] { return read_machine_token(dir); };
    Connection connection(io, connection_options);
    Agent agent(connection, agent_options);
    connection.set_agent(&agent);

    bool stopping = false;
    auto shut_down = [&] {
        if (stopping)
            return;
        stopping = true;
        connection.stop([&] { io.stop(); });
    };
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error)
            shut_down();
    });
    connection.on_replaced(shut_down);
    connection.start();
    io.run();

    agent.drop_all();
    remove_own_pid_file(*directory);
    return 0;
}
