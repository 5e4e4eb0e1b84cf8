#include "options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velkari::service {

namespace net = boost::asio;

const char* const k_usage_text = "usage: velkari-service --db FILE [options]\n"
                                 "  --listen HOST:PORT        address to listen on (default 127.0.0.1:8787; port 0 picks a free one)\n"
                                 "  --allow-remote            allow a HOST that is not a loopback address\n"
                                 "  --db FILE                 SQLite database, created with its folder when missing\n"
                                 "  --public-origin URL       origin written into sign-in links (default http://HOST:PORT)\n"
                                 "  --code-lifetime SECONDS   lifetime of device and pairing codes (default 600)\n"
                                 "  --window-quota N          cloud turns per usage window, 0 for no limit (default 100)\n"
                                 "  --window-hours H          length of the usage window in hours (default 5)\n"
                                 "  --weekly-quota N          cloud turns per week, 0 for no limit (default 1000)\n"
                                 "  --upstream-url URL        forward cloud turns to this messages-streaming endpoint\n"
                                 "  --upstream-key-file FILE  read the upstream key from this file (or set VELKARI_UPSTREAM_KEY)\n"
                                 "  --max-connections N       open connections in all (default 1024)\n"
                                 "  --max-connections-per-address N  open connections from one address (default 256)\n"
                                 "  --quiet                   do not log requests\n";

namespace {

template <class T> std::optional<T> parse_number(const std::string& text)
{
    T value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

std::expected<ServiceOptions, std::string> parse_options(const std::vector<std::string>& args)
{
    ServiceOptions o;
    std::string listen = "127.0.0.1:8787";
    bool allow_remote = false;
    std::string key_file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= args.size())
                return std::unexpected(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--allow-remote") {
            allow_remote = true;
        } else if (arg == "--quiet") {
            o.server.log_requests = false;
        } else if (arg == "--listen" || arg == "--db" || arg == "--public-origin" || arg == "--code-lifetime" || arg == "--window-quota"
            || arg == "--window-hours" || arg == "--weekly-quota" || arg == "--upstream-url" || arg == "--upstream-key-file"
            || arg == "--max-connections" || arg == "--max-connections-per-address") {
            auto v = value();
            if (!v)
                return std::unexpected(v.error());
            if (arg == "--listen") {
                listen = *v;
            } else if (arg == "--db") {
                o.db_path = *v;
            } else if (arg == "--public-origin") {
                o.api.public_origin = *v;
            } else if (arg == "--code-lifetime") {
                auto seconds = parse_number<double>(*v);
                if (!seconds || *seconds <= 0 || *seconds > 86400)
                    return std::unexpected("--code-lifetime must be a number of seconds between 0 and 86400");
                o.api.code_lifetime = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
            } else if (arg == "--max-connections" || arg == "--max-connections-per-address") {
                auto n = parse_number<std::int64_t>(*v);
                if (!n || *n < 1 || *n > 1000000)
                    return std::unexpected(arg + " must be a whole number from 1 to 1000000");
                (arg == "--max-connections" ? o.server.max_connections : o.server.max_connections_per_address)
                    = static_cast<std::size_t>(*n);
            } else if (arg == "--window-quota" || arg == "--weekly-quota") {
                auto n = parse_number<std::int64_t>(*v);
                if (!n || *n < 0)
                    return std::unexpected(arg + " must be a whole number, 0 or more");
                (arg == "--window-quota" ? o.api.window_quota : o.api.weekly_quota) = *n;
            } else if (arg == "--window-hours") {
                auto n = parse_number<std::int64_t>(*v);
                if (!n || *n < 1 || *n > 24LL * 7)
                    return std::unexpected("--window-hours must be a whole number from 1 to 168");
                o.api.window_length = std::chrono::hours(*n);
            } else if (arg == "--upstream-url") {
                o.server.upstream.url = *v;
            } else {
                key_file = *v;
            }
        } else {
            return std::unexpected("unknown option: " + arg);
        }
    }
    if (o.help)
        return o;
    if (o.db_path.empty())
        return std::unexpected("--db FILE is required");

    std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos)
        return std::unexpected("--listen must be HOST:PORT");
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost")
        host = "127.0.0.1";
    auto port = parse_number<unsigned short>(listen.substr(colon + 1));
    boost::system::error_code ec;
    auto address = net::ip::make_address(host, ec);
    if (ec || !port)
        return std::unexpected("--listen must be HOST:PORT with a numeric address: " + listen);
    if (!address.is_loopback() && !allow_remote)
        return std::unexpected("refusing to listen on " + host + ", which is not a loopback address; add --allow-remote to do so");
    o.server.listen = net::ip::tcp::endpoint(address, *port);

    if (!key_file.empty()) {
        std::ifstream in(key_file);
        if (!in)
            return std::unexpected("cannot read the upstream key file " + key_file);
        std::stringstream text;
        text << in.rdbuf();
        o.server.upstream.key = text.str();
        while (!o.server.upstream.key.empty()
            && (o.server.upstream.key.back() == '\n' || o.server.upstream.key.back() == '\r' || o.server.upstream.key.back() == ' '))
            o.server.upstream.key.pop_back();
    } else if (const char* env = std::getenv("VELKARI_UPSTREAM_KEY")) {
        o.server.upstream.key = env;
    }
    o.api.forward_to_upstream = !o.server.upstream.url.empty();
    return o;
}

}
