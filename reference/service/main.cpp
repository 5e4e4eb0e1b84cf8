// velkari-service: the reference Velkari service. See the README's service section for the
// endpoints, the scripted model's trigger words and the sign-in form.

#include <csignal>
#include <filesystem>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "api.h"
#include "options.h"
#include "relay.h"
#include "server.h"
#include "storage.h"

int main(int argc, char** argv)
{
    using namespace velkari::service;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::cerr << "velkari-service: " << options.error() << "\n" << k_usage_text;
        return 2;
    }
    if (options->help) {
        std::cout << k_usage_text;
        return 0;
    }

    std::error_code fs_error;
    auto folder = std::filesystem::path(options->db_path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, fs_error);

    try {
        boost::asio::io_context io(1);
        auto storage = Storage::open(options->db_path);
        if (!storage) {
            std::cerr << "velkari-service: " << storage.error() << "\n";
            return 1;
        }
        Relay relay(**storage);
        Api api(**storage, relay, options->api);
        Server server(io, api, relay, options->server);
        auto bound = server.start();
        if (!bound) {
            std::cerr << "velkari-service: " << bound.error() << "\n";
            return 1;
        }
        std::string host = bound->address().is_v6() ? "[" + bound->address().to_string() + "]" : bound->address().to_string();
        if (bound->address().is_unspecified())
            host = "127.0.0.1";
        std::string origin = "http://" + host + ":" + std::to_string(bound->port());
        // Sign-in links carry the port, which is known only now when port 0 was asked for.
        if (options->api.public_origin.empty())
            api.set_public_origin(origin);

        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec)
                return;
            server.stop();
            relay.close_all();
            io.stop();
        });
        std::signal(SIGPIPE, SIG_IGN);

        if (!bound->address().is_loopback())
            std::cerr << "velkari-service: warning: listening beyond this machine; the sign-in page approves any "
                         "e-mail address without a password, so anyone who can reach it can sign in as anyone\n";
        // Tests and scripts read this first line to learn the port.
        std::cout << "velkari-service listening on " << origin << '\n' << std::flush;
        io.run();
        std::cerr << "velkari-service: stopped\n";
    } catch (const std::exception& error) {
        std::cerr << "velkari-service: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
