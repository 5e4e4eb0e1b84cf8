// The agent relay. Desktop clients speak the session protocol on /ws/client; the daemon of a
// paired machine connects on /ws/machine and proves itself with its machine token in the first
// message (never in the URL, so that it stays out of access logs). The relay owns the live
// session ids, checks on every message that the session belongs to the sender, and keeps each
// conversation as a stored session through RelayStorage.
#include "relay.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "relay_transcript.h"
#include "util.h"

namespace velkari::service {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A peer that connects but never says hello is dropped, so idle sockets cannot pile up.
constexpr auto k_hello_timeout = std::chrono::seconds(10);
// Stored titles are short, like those the desktop gives its own cloud conversations.
constexpr std::size_t k_title_code_points = 50;

// Browsers always send an Origin; only the desktop's own page and its development server may
// open the client socket. Non-browser clients (tests, tools) send none.
constexpr std::string_view k_allowed_origins[] = { "velkari://localhost", "http://localhost:1420" };

std::string random_id(std::string_view prefix)
{
    static std::mt19937_64 generator { std::random_device {}() };
    std::string id(prefix);
    for (int part = 0; part < 2; ++part) {
        auto value = generator();
        for (int i = 0; i < 8; ++i, value >>= 8)
            append_hex(id, static_cast<unsigned char>(value & 0xFF));
    }
    return id;
}

std::string title_from(std::string_view content)
{
    std::string title;
    std::size_t code_points = 0;
    bool pending_space = false;
    for (std::size_t i = 0; i < content.size() && code_points < k_title_code_points;) {
        const auto lead = static_cast<unsigned char>(content[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead == ' ' || lead == '\n' || lead == '\r' || lead == '\t') {
            pending_space = !title.empty();
            ++i;
            continue;
        }
        if (pending_space) {
            title += ' ';
            ++code_points;
            pending_space = false;
            if (code_points == k_title_code_points)
                break;
        }
        title.append(content.substr(i, length));
        ++code_points;
        i += length;
    }
    return title.empty() ? std::string("Code session") : title;
}

template <class Json> std::optional<std::string> string_field(const Json& message, const char* key)
{
    auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return it->template get<std::string>();
}

// Errors about one session name it, so that the client can tell a refusal of the session it
// talks to from a failure of some other request.
std::string error_message(std::string_view text, const std::optional<std::string>& session_id = std::nullopt)
{
    ordered_json message;
    message["type"] = "error";
    message["message"] = text;
    if (session_id)
        message["session_id"] = *session_id;
    return message.dump();
}

enum class Role { Client, Machine };

class Core;

// One WebSocket connection of either kind. It queues outgoing frames so that at most one write
// is in flight, and reports what it reads to the core, which may be gone during shutdown.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    Peer(beast::tcp_stream stream, Role role, std::weak_ptr<Core> core, RelayLimits limits, std::shared_ptr<void> slot)
        : m_ws(std::move(stream))
        , m_hello_timer(m_ws.get_executor())
        , m_core(std::move(core))
        , m_role(role)
        , m_limits(limits)
        , m_slot(std::move(slot))
    {
    }

    void run(const http::request<http::string_body>& request);
    void send(std::string text);
    // Sends what is queued, then closes with the given reason.
    void close(websocket::close_code code, const std::string& reason);
    // Drops the connection at once; used when the service shuts down.
    void abort();

    Role role() const { return m_role; }
    bool authenticated() const { return m_authenticated; }
    void set_user(std::int64_t user_id)
    {
        m_authenticated = true;
        m_user_id = user_id;
        m_hello_timer.cancel();
        // Only a known peer may send the large messages that carry files and images.
        m_ws.read_message_max(m_limits.message_bytes);
    }
    void set_machine(const RelayStorage::Machine& machine)
    {
        set_user(machine.user_id);
        m_machine_id = machine.id;
    }
    std::int64_t user_id() const { return m_user_id; }
    const std::string& machine_id() const { return m_machine_id; }

private:
    void read_next();
    void write_next();
    void finished();

    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    net::steady_timer m_hello_timer;
    std::weak_ptr<Core> m_core;
    std::deque<std::string> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_overflowed = false;
    Role m_role;
    RelayLimits m_limits;
    std::shared_ptr<void> m_slot;
    bool m_writing = false;
    bool m_finished = false;
    std::optional<websocket::close_reason> m_close_after_flush;
    bool m_authenticated = false;
    std::int64_t m_user_id = 0;
    std::string m_machine_id;
};

struct LiveSession {
    std::string id;
    std::int64_t user_id = 0;
    std::string machine_id;
    std::string project_path;
    std::optional<std::string> db_session_id;
    // The client connection that asked for the session or last spoke in it; answers go there.
    std::weak_ptr<Peer> client;
    bool created = false;
    RelayTranscript transcript;
};

class Core : public std::enable_shared_from_this<Core> {
public:
    Core(RelayStorage& storage, std::chrono::milliseconds client_ping_interval)
        : m_storage(storage)
        , m_client_ping_interval(client_ping_interval)
    {
    }

    void adopt(const std::shared_ptr<Peer>& peer) { m_peers.insert(peer); }
    void on_text(const std::shared_ptr<Peer>& peer, std::string_view text);
    void on_closed(const std::shared_ptr<Peer>& peer);
    void machines_changed(std::int64_t user_id);
    void close_all();

private:
    void client_message(const std::shared_ptr<Peer>& peer, const json& message, std::string_view text);
    void machine_message(const std::shared_ptr<Peer>& peer, const ordered_json& message);
    void client_hello(const std::shared_ptr<Peer>& peer, const json& message);
    void machine_hello(const std::shared_ptr<Peer>& peer, const json& message);
    template <class Found, class Lookup>
    std::optional<Found> check_hello(
        const std::shared_ptr<Peer>& peer, const json& message, const char* type, const char* token_field, Lookup lookup);
    void start_session(const std::shared_ptr<Peer>& peer, const std::string& machine_id, const std::string& project_path,
        std::optional<std::string> db_session_id, ordered_json forward);
    void store_user_message(LiveSession& session, const json& message);
    void store_messages(LiveSession& session, const std::vector<json>& contents);
    void end_session(const std::string& session_id);
    std::shared_ptr<Peer> online_machine(const std::string& machine_id) const;
    void send_machines(Peer& peer);

    RelayStorage& m_storage;
    std::chrono::milliseconds m_client_ping_interval;
    std::set<std::shared_ptr<Peer>> m_peers;
    std::unordered_map<std::string, std::shared_ptr<Peer>> m_online_machines;
    std::map<std::string, LiveSession> m_sessions;
};

void Peer::run(const http::request<http::string_body>& request)
{
    beast::get_lowest_layer(m_ws).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // Pings on an idle socket notice a machine that vanished without closing its connection.
    timeouts.idle_timeout = m_limits.idle_timeout;
    timeouts.keep_alive_pings = true;
    m_ws.set_option(timeouts);
    m_ws.read_message_max(m_limits.hello_message_bytes);
    m_ws.text(true);
    m_ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->finished();
            return;
        }
        self->m_hello_timer.expires_after(k_hello_timeout);
        self->m_hello_timer.async_wait([weak = std::weak_ptr(self)](beast::error_code wait_ec) {
            auto peer = weak.lock();
            if (!wait_ec && peer && !peer->m_authenticated)
                peer->close(websocket::close_code::policy_error, "hello expected");
        });
        self->read_next();
        self->write_next();
    });
}

void Peer::read_next()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->finished();
            return;
        }
        std::string text = beast::buffers_to_string(self->m_buffer.data());
        self->m_buffer.consume(self->m_buffer.size());
        if (auto core = self->m_core.lock())
            core->on_text(self, text);
        if (!self->m_finished)
            self->read_next();
    });
}

void Peer::send(std::string text)
{
    if (m_finished || m_close_after_flush || m_overflowed)
        return;
    if (m_queued_bytes + text.size() > m_limits.queued_bytes) {
        // The peer does not read; what it was sent is lost to it anyway. The socket is closed
        // from the executor rather than here, because the caller may be walking the very
        // tables that closing a peer changes.
        m_overflowed = true;
        net::post(m_ws.get_executor(), [self = shared_from_this()] { self->abort(); });
        return;
    }
    m_queued_bytes += text.size();
    m_queue.push_back(std::move(text));
    write_next();
}

void Peer::close(websocket::close_code code, const std::string& reason)
{
    if (m_finished || m_close_after_flush)
        return;
    m_close_after_flush = websocket::close_reason(code, reason);
    write_next();
}

void Peer::abort()
{
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().close(ignored);
    finished();
}

void Peer::write_next()
{
    // Writes wait for the handshake to finish; run() calls this again once it has.
    if (m_writing || m_finished || !m_ws.is_open())
        return;
    if (m_queue.empty()) {
        if (!m_close_after_flush)
            return;
        m_writing = true;
        m_ws.async_close(*m_close_after_flush, [self = shared_from_this()](beast::error_code) {
            self->m_writing = false;
            self->finished();
        });
        return;
    }
    m_writing = true;
    m_ws.async_write(net::buffer(m_queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->m_writing = false;
        if (ec || self->m_finished) {
            self->finished();
            return;
        }
        self->m_queued_bytes -= self->m_queue.front().size();
        self->m_queue.pop_front();
        self->write_next();
    });
}

void Peer::finished()
{
    if (m_finished)
        return;
    m_finished = true;
    // A write in flight still reads the front of the queue; the queue goes with the peer.
    m_hello_timer.cancel();
    if (auto core = m_core.lock())
        core->on_closed(shared_from_this());
}

void Core::on_text(const std::shared_ptr<Peer>& peer, std::string_view text)
{
    // Session traffic from a machine is parsed once, keeping its field order, because it goes
    // on to the client as it came.
    if (peer->role() == Role::Machine && peer->authenticated()) {
        ordered_json message = ordered_json::parse(text, nullptr, false);
        if (message.is_discarded() || !message.is_object())
            return;
        try {
            machine_message(peer, message);
        } catch (const std::exception& error) {
            // A storage failure loses this event's record, not the session; the operator sees it.
            std::clog << "velkari-service: a machine event was not stored: " << error.what() << '\n';
        }
        return;
    }
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("type")) {
        if (!peer->authenticated())
            peer->close(websocket::close_code::policy_error, "hello expected");
        else if (peer->role() == Role::Client)
            peer->send(error_message("Malformed message"));
        return;
    }
    // Storage failures (a full disk, a broken database) must not take the whole service down
    // with them; the sender learns that its message was not handled.
    try {
        if (peer->role() == Role::Client) {
            if (!peer->authenticated())
                client_hello(peer, message);
            else
                client_message(peer, message, text);
        } else {
            machine_hello(peer, message);
        }
    } catch (const std::exception&) {
        if (peer->role() == Role::Client && peer->authenticated())
            peer->send(error_message("The service could not handle this message; try again"));
        else if (!peer->authenticated())
            peer->close(websocket::close_code::internal_error, "service error");
    }
}

// Both kinds of hello name their kind and carry one token; anything else, or a token the
// storage does not know, closes the socket with the same reason, so a stranger learns nothing
// about which part was wrong.
template <class Found, class Lookup>
std::optional<Found> Core::check_hello(
    const std::shared_ptr<Peer>& peer, const json& message, const char* type, const char* token_field, Lookup lookup)
{
    auto token = string_field(message, token_field);
    std::optional<Found> found;
    if (string_field(message, "type") == type && token)
        found = lookup(*token);
    if (!found)
        peer->close(websocket::close_code::policy_error, "invalid hello");
    return found;
}

void Core::client_hello(const std::shared_ptr<Peer>& peer, const json& message)
{
    auto user = check_hello<RelayStorage::User>(
        peer, message, "client_hello", "user_token", [&](const std::string& token) { return m_storage.user_for_token(token); });
    if (!user)
        return;
    peer->set_user(user->id);
    // The welcome comes before anything else, so that the client learns at once which additions
    // to the protocol this relay speaks; a client that does not know it ignores it.
    ordered_json welcome;
    welcome["type"] = "client_welcome";
    welcome["features"] = ordered_json::array({ "heartbeat" });
    welcome["heartbeat_interval_ms"] = m_client_ping_interval.count();
    peer->send(welcome.dump());
    send_machines(*peer);
}

void Core::machine_hello(const std::shared_ptr<Peer>& peer, const json& message)
{
    auto machine = check_hello<RelayStorage::Machine>(
        peer, message, "machine_hello", "machine_token", [&](const std::string& token) { return m_storage.machine_for_token(token); });
    if (!machine)
        return;
    // One daemon per machine: a newer connection with the same token replaces the older one,
    // whose sessions end with it.
    if (auto previous = online_machine(machine->id)) {
        on_closed(previous);
        previous->close(websocket::close_code::policy_error, "replaced");
    }
    peer->set_machine(*machine);
    m_online_machines[machine->id] = peer;

    ordered_json welcome;
    welcome["type"] = "machine_welcome";
    welcome["machine_id"] = machine->id;
    welcome["name"] = machine->name;
    peer->send(welcome.dump());
    machines_changed(machine->user_id);
}

std::shared_ptr<Peer> Core::online_machine(const std::string& machine_id) const
{
    auto it = m_online_machines.find(machine_id);
    return it == m_online_machines.end() ? nullptr : it->second;
}

void Core::send_machines(Peer& peer)
{
    ordered_json list = ordered_json::array();
    for (const auto& machine : m_storage.machines_of_user(peer.user_id())) {
        ordered_json entry;
        entry["id"] = machine.id;
        entry["name"] = machine.name;
        entry["online"] = m_online_machines.contains(machine.id);
        list.push_back(std::move(entry));
    }
    ordered_json message;
    message["type"] = "machines";
    message["machines"] = std::move(list);
    peer.send(message.dump());
}

void Core::machines_changed(std::int64_t user_id)
{
    for (const auto& peer : m_peers)
        if (peer->role() == Role::Client && peer->authenticated() && peer->user_id() == user_id)
            send_machines(*peer);
}

void Core::client_message(const std::shared_ptr<Peer>& peer, const json& message, std::string_view text)
{
    const std::string type = string_field(message, "type").value_or("");

    if (type == "ping") {
        // The heartbeat: the answer itself is the proof that the link carries frames both ways.
        peer->send(R"({"type":"pong"})");
        return;
    }

    if (type == "create_session") {
        auto machine_id = string_field(message, "machine_id");
        auto project_path = string_field(message, "project_path");
        if (!machine_id || !project_path || project_path->empty()) {
            peer->send(error_message("create_session needs machine_id and project_path"));
            return;
        }
        ordered_json forward;
        forward["type"] = "create_session";
        forward["project_path"] = *project_path;
        forward["mode"] = string_field(message, "mode").value_or("code");
        if (auto model = string_field(message, "model"))
            forward["model"] = *model;
        forward["thinking"] = message.value("thinking", false);
        start_session(peer, *machine_id, *project_path, std::nullopt, std::move(forward));
        return;
    }

    if (type == "resume_session") {
        auto db_session_id = string_field(message, "db_session_id");
        auto stored = db_session_id ? m_storage.session(*db_session_id) : std::nullopt;
        if (!stored || stored->user_id != peer->user_id() || stored->mode != "code") {
            peer->send(error_message("Session not found"));
            return;
        }
        ordered_json forward;
        forward["type"] = "create_session";
        forward["project_path"] = stored->project_path;
        forward["mode"] = "code";
        forward["resume"] = true;
        start_session(peer, stored->machine_id, stored->project_path, stored->id, std::move(forward));
        return;
    }

    static const std::set<std::string, std::less<>> session_types
        = { "user_message", "permission_response", "cancel_session", "undo_session" };
    if (!session_types.contains(type)) {
        peer->send(error_message("Unknown message type"));
        return;
    }
    auto session_id = string_field(message, "session_id");
    auto it = session_id ? m_sessions.find(*session_id) : m_sessions.end();
    // A session of another user answers exactly like one that does not exist, so that ids
    // cannot be probed.
    if (it == m_sessions.end() || it->second.user_id != peer->user_id() || !it->second.created) {
        peer->send(error_message("Session not found", session_id));
        return;
    }
    LiveSession& session = it->second;
    auto machine = online_machine(session.machine_id);
    if (!machine) {
        peer->send(error_message("Machine is offline", session_id));
        return;
    }
    session.client = peer;
    if (type == "user_message")
        store_user_message(session, message);
    else if (type == "cancel_session")
        store_messages(session, session.transcript.cancel(now_ms()));
    // Passed on as the client wrote it, field order included.
    machine->send(std::string(text));
}

void Core::start_session(const std::shared_ptr<Peer>& peer, const std::string& machine_id, const std::string& project_path,
    std::optional<std::string> db_session_id, ordered_json forward)
{
    bool owned = false;
    for (const auto& machine : m_storage.machines_of_user(peer->user_id()))
        owned = owned || machine.id == machine_id;
    if (!owned) {
        peer->send(error_message("Unknown machine"));
        return;
    }
    auto machine = online_machine(machine_id);
    if (!machine) {
        peer->send(error_message("Machine is offline"));
        return;
    }
    LiveSession session;
    session.id = random_id("live-");
    session.user_id = peer->user_id();
    session.machine_id = machine_id;
    session.project_path = project_path;
    session.db_session_id = std::move(db_session_id);
    session.client = peer;

    // The session id goes first so that the daemon reads it as the name of what follows.
    ordered_json message;
    message["type"] = "create_session";
    message["session_id"] = session.id;
    for (auto& [key, value] : forward.items())
        if (key != "type")
            message[key] = value;
    m_sessions.emplace(session.id, std::move(session));
    machine->send(message.dump());
}

void Core::store_user_message(LiveSession& session, const json& message)
{
    const std::string content = string_field(message, "content").value_or("");
    // The stored conversation is made with the first message, so that a folder opened and
    // left without a word leaves no empty entry in the user's list.
    if (!session.db_session_id)
        session.db_session_id
            = m_storage.create_code_session(session.user_id, session.machine_id, session.project_path, title_from(content));
    json stored = { { "text", content } };
    if (auto images = message.find("images"); images != message.end() && images->is_array() && !images->empty()) {
        json attachments = json::array();
        int index = 1;
        for (const auto& image : *images) {
            if (!image.is_object())
                continue;
            attachments.push_back({ { "name", "image-" + std::to_string(index++) }, { "type", "image" },
                { "mimeType", string_field(image, "mimeType").value_or("") }, { "base64", string_field(image, "base64").value_or("") } });
        }
        stored["attachments"] = std::move(attachments);
    }
    m_storage.save_message(*session.db_session_id, "user", stored);
}

void Core::store_messages(LiveSession& session, const std::vector<json>& contents)
{
    if (!session.db_session_id)
        return;
    for (const auto& content : contents)
        m_storage.save_message(*session.db_session_id, "assistant", content);
}

void Core::machine_message(const std::shared_ptr<Peer>& peer, const ordered_json& message)
{
    const std::string type = string_field(message, "type").value_or("");
    auto session_id = string_field(message, "session_id");
    auto it = session_id ? m_sessions.find(*session_id) : m_sessions.end();
    // A machine speaks only for sessions that run on it.
    if (it == m_sessions.end() || it->second.machine_id != peer->machine_id())
        return;
    LiveSession& session = it->second;
    auto client = session.client.lock();

    ordered_json out;
    if (type == "session_created") {
        session.created = true;
        out["type"] = "session_created";
        out["session_id"] = session.id;
        if (session.db_session_id)
            out["db_session_id"] = *session.db_session_id;
    } else if (type == "session_event") {
        auto event = message.find("event");
        if (event == message.end() || !event->is_object())
            return;
        store_messages(session, session.transcript.apply(*event, now_ms()));
        out["type"] = "session_event";
        out["session_id"] = session.id;
        out["event"] = *event;
    } else if (type == "permission_request") {
        out["type"] = "permission_request";
        out["session_id"] = session.id;
        out["request_id"] = string_field(message, "request_id").value_or("");
        out["tool_name"] = string_field(message, "tool_name").value_or("");
        auto input = message.find("tool_input");
        out["tool_input"] = input != message.end() && input->is_object() ? *input : ordered_json::object();
        out["required_permission"] = message.value("required_permission", ordered_json("ask"));
    } else if (type == "session_ended") {
        end_session(session.id);
        return;
    } else if (type == "error") {
        const bool never_created = !session.created;
        if (client)
            client->send(error_message(string_field(message, "message").value_or("The machine reported an error"),
                never_created ? std::nullopt : std::optional(session.id)));
        // A session the machine refused to open is forgotten; its id was never handed out.
        if (never_created)
            m_sessions.erase(it);
        return;
    } else {
        return;
    }
    if (client)
        client->send(out.dump());
}

void Core::end_session(const std::string& session_id)
{
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end())
        return;
    LiveSession& session = it->second;
    store_messages(session, session.transcript.finish(now_ms()));
    if (auto client = session.client.lock()) {
        if (session.created) {
            ordered_json out;
            out["type"] = "session_ended";
            out["session_id"] = session.id;
            // The stored conversation goes with it, so that the client can resume it later even
            // when the session was created before the conversation was first stored.
            if (session.db_session_id)
                out["db_session_id"] = *session.db_session_id;
            client->send(out.dump());
        } else {
            client->send(error_message("The machine went offline"));
        }
    }
    m_sessions.erase(it);
}

void Core::on_closed(const std::shared_ptr<Peer>& peer)
{
    m_peers.erase(peer);
    if (peer->role() != Role::Machine || !peer->authenticated())
        return;
    auto it = m_online_machines.find(peer->machine_id());
    if (it == m_online_machines.end() || it->second != peer)
        return;
    m_online_machines.erase(it);
    // Every session on that machine ends with its connection: the daemon forgets them too.
    std::vector<std::string> ended;
    for (const auto& [id, session] : m_sessions)
        if (session.machine_id == peer->machine_id())
            ended.push_back(id);
    for (const auto& id : ended)
        end_session(id);
    machines_changed(peer->user_id());
}

void Core::close_all()
{
    auto peers = m_peers;
    for (const auto& peer : peers)
        peer->abort();
    m_peers.clear();
    m_online_machines.clear();
    m_sessions.clear();
}

bool origin_allowed(const http::request<http::string_body>& request, Role role)
{
    auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return true;
    // Only a browser sends an Origin, and no browser page is a machine.
    if (role == Role::Machine)
        return false;
    for (auto allowed : k_allowed_origins)
        if (std::string_view(origin->value().data(), origin->value().size()) == allowed)
            return true;
    return false;
}

void refuse(beast::tcp_stream stream, const http::request<http::string_body>& request, http::status status)
{
    struct Refusal {
        beast::tcp_stream stream;
        http::response<http::string_body> response;
    };
    auto refusal = std::make_shared<Refusal>(Refusal { std::move(stream), { status, request.version() } });
    refusal->response.set(http::field::content_type, "text/plain");
    refusal->response.body() = std::string(http::obsolete_reason(status)) + "\n";
    refusal->response.keep_alive(false);
    refusal->response.prepare_payload();
    refusal->stream.expires_after(std::chrono::seconds(5));
    http::async_write(refusal->stream, refusal->response, [refusal](beast::error_code, std::size_t) {
        beast::error_code ignored;
        refusal->stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    });
}

}

struct Relay::State {
    std::shared_ptr<Core> core;
    RelayLimits limits;
};

Relay::Relay(RelayStorage& storage, RelayLimits limits)
    : m_state(std::make_unique<State>(State { std::make_shared<Core>(storage, limits.client_ping_interval), limits }))
{
}

Relay::~Relay() { m_state->core->close_all(); }

void Relay::accept(beast::tcp_stream stream, const http::request<http::string_body>& request, std::shared_ptr<void> slot)
{
    std::string_view target(request.target().data(), request.target().size());
    target = target.substr(0, target.find('?'));
    std::optional<Role> role;
    if (target == "/ws/client")
        role = Role::Client;
    else if (target == "/ws/machine")
        role = Role::Machine;

    if (!role) {
        refuse(std::move(stream), request, http::status::not_found);
        return;
    }
    if (!websocket::is_upgrade(request)) {
        refuse(std::move(stream), request, http::status::bad_request);
        return;
    }
    if (!origin_allowed(request, *role)) {
        refuse(std::move(stream), request, http::status::forbidden);
        return;
    }
    auto peer = std::make_shared<Peer>(std::move(stream), *role, m_state->core, m_state->limits, std::move(slot));
    m_state->core->adopt(peer);
    peer->run(request);
}

void Relay::machines_changed(std::int64_t user_id) { m_state->core->machines_changed(user_id); }

void Relay::close_all() { m_state->core->close_all(); }

}
