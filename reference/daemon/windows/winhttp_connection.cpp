#include "winhttp_connection.h"

#include "daemon_log.h"
#include "utf16.h"

namespace velkari::daemon {

namespace {

std::string describe(DWORD error) { return "WinHTTP error " + std::to_string(error); }

// A send that the service does not take within this time means it stopped reading; the link
// is then dropped and made again rather than holding the sender.
constexpr DWORD k_send_timeout_ms = 30000;

}

WinHttpConnection::WinHttpConnection(ConnectionOptions options)
    : m_options(std::move(options))
    , m_schedule(m_options.first_retry, m_options.longest_retry)
{
}

WinHttpConnection::~WinHttpConnection()
{
    if (m_thread.joinable())
        stop([] { });
    if (m_session)
        WinHttpCloseHandle(m_session);
}

void WinHttpConnection::start()
{
    // The automatic type follows the user's own proxy settings (and a proxy script) as the
    // system's browsers do; the default type reads only the machine-wide WinHTTP setting, which
    // users rarely set. Systems older than Windows 8.1 (and some wine versions) refuse the
    // automatic type, and there the default one is the best that is available.
    m_session = WinHttpOpen(L"velkari-daemon", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!m_session) {
        const DWORD refused = GetLastError();
        m_session = WinHttpOpen(L"velkari-daemon", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (m_session)
            log_line("[velkari] This system cannot follow the user's proxy settings (" + describe(refused)
                + "); using the machine-wide WinHTTP proxy setting.");
    }
    if (!m_session)
        log_line(
            std::string("[velkari] WinHTTP is not available (") + describe(GetLastError()) + "); the daemon cannot reach the service.");
    m_thread = std::thread([this] { run(); });
}

void WinHttpConnection::stop(std::function<void()> done)
{
    {
        // The close frame is a send, and WinHTTP allows one send at a time, so it waits for a
        // send in progress; but only briefly, since the watchdog forces a daemon that takes more
        // than a few seconds to end. A send that holds on is ended with the handle instead.
        std::unique_lock send_lock(m_send_mutex, std::defer_lock);
        const bool may_send = send_lock.try_lock_for(std::chrono::seconds(1));
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        if (m_socket && m_open) {
            m_open = false;
            if (may_send) {
                // The close frame lets the service forget this machine at once; the reader then
                // sees the service's answering close and ends.
                WinHttpWebSocketShutdown(m_socket, WINHTTP_WEB_SOCKET_ENDPOINT_TERMINATED_CLOSE_STATUS, nullptr, 0);
            } else {
                WinHttpCloseHandle(m_socket);
                m_socket = nullptr;
            }
        }
    }
    m_wake.notify_all();
    // A service that never answers the close is not waited for beyond two seconds.
    std::unique_lock lock(m_mutex);
    if (!m_wake.wait_for(lock, std::chrono::seconds(2), [this] { return m_socket == nullptr; }) && m_socket) {
        WinHttpCloseHandle(m_socket);
        m_socket = nullptr;
    }
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    done();
}

bool WinHttpConnection::wait(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

void WinHttpConnection::close_socket()
{
    // A send in progress is let finish (or time out) first, so that no send can use the
    // handle after it is closed.
    std::lock_guard send_lock(m_send_mutex);
    std::lock_guard lock(m_mutex);
    m_open = false;
    if (m_socket) {
        WinHttpCloseHandle(m_socket);
        m_socket = nullptr;
    }
    m_wake.notify_all();
}

void WinHttpConnection::run()
{
    bool warned_no_token = false;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        auto token = m_options.read_machine_token();
        if (!token) {
            if (!warned_no_token)
                log_line("[velkari] No machine token yet; waiting for this computer to be paired.");
            warned_no_token = true;
            if (!wait(m_schedule.next()))
                return;
            continue;
        }
        warned_no_token = false;
        bool welcomed = false;
        const std::string reason = m_session ? attempt(*token, welcomed) : std::string();
        if (m_agent)
            m_agent->drop_all();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (report_close(reason, welcomed, {}) == CloseVerdict::Replaced) {
            if (m_on_replaced)
                m_on_replaced();
            return;
        }
        if (!wait(m_schedule.next()))
            return;
    }
}

std::string WinHttpConnection::attempt(const std::string& token, bool& welcomed)
{
    const auto& endpoint = m_options.endpoint;
    const auto port = static_cast<INTERNET_PORT>(std::stoi(endpoint.port));
    HINTERNET connection = WinHttpConnect(m_session, widen(endpoint.host).c_str(), port, 0);
    if (!connection)
        return {};
    // The machine token goes only to a service whose certificate the system trusts and names
    // this host: WinHTTP checks both unless told otherwise, and it is never told otherwise.
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", widen(std::string(k_machine_path)).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, endpoint.tls ? WINHTTP_FLAG_SECURE : 0);
    auto finish = [&](HINTERNET socket) {
        if (request)
            WinHttpCloseHandle(request);
        WinHttpCloseHandle(connection);
        return socket;
    };
    if (!request)
        return finish(nullptr), std::string();
    WinHttpSetTimeouts(request, 5000, 5000, 10000, 10000);
    DWORD status = 0;
    DWORD status_size = sizeof status;
    const bool upgraded = WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)
        && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        && WinHttpReceiveResponse(request, nullptr)
        && WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
            &status_size, WINHTTP_NO_HEADER_INDEX)
        && status == 101;
    if (!upgraded) {
        if (endpoint.tls && GetLastError() == ERROR_WINHTTP_SECURE_FAILURE)
            log_line("[velkari] The TLS handshake with the service failed (its certificate is not trusted here).");
        return finish(nullptr), std::string();
    }
    // The relay may stay silent for long, so the ten-second receive timeout of the handshake
    // must not carry over to the WebSocket. It is lifted on the request, whose timeouts the
    // WebSocket handle takes over, and again on the WebSocket itself; some WinHTTP versions
    // (wine's among them) refuse the option on the WebSocket handle. Should neither take, a
    // quiet link is dropped and made again every ten seconds, which shows as a machine that
    // keeps going offline: worth a line in the log.
    DWORD no_timeout = 0;
    const bool lifted_on_request = WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &no_timeout, sizeof no_timeout);
    const DWORD request_error = lifted_on_request ? 0 : GetLastError();
    HINTERNET socket = finish(WinHttpWebSocketCompleteUpgrade(request, 0));
    if (!socket)
        return {};
    const bool lifted_on_socket = WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &no_timeout, sizeof no_timeout);
    if (!lifted_on_request && !lifted_on_socket && !m_warned_receive_timeout) {
        m_warned_receive_timeout = true;
        log_line("[velkari] WinHTTP kept its receive timeout on the service link (" + describe(request_error) + ", "
            + describe(GetLastError()) + "); a quiet link will be made again every ten seconds.");
    }
    DWORD send_timeout = k_send_timeout_ms;
    WinHttpSetOption(socket, WINHTTP_OPTION_SEND_TIMEOUT, &send_timeout, sizeof send_timeout);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            WinHttpCloseHandle(socket);
            return {};
        }
        m_socket = socket;
        m_open = true;
    }
    std::string hello = machine_hello(token);
    bool said_hello = false;
    {
        // Sent under the send lock like every frame; close_socket takes that lock itself, so
        // a failure is handled after it is let go.
        std::lock_guard send_lock(m_send_mutex);
        bool open = false;
        {
            std::lock_guard lock(m_mutex);
            open = m_open;
        }
        said_hello = open
            && WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, hello.data(), static_cast<DWORD>(hello.size()))
                == NO_ERROR;
    }
    if (!said_hello) {
        close_socket();
        return {};
    }

    std::string reason;
    std::string message;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD received = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type {};
        const DWORD error = WinHttpWebSocketReceive(socket, buffer.data(), static_cast<DWORD>(buffer.size()), &received, &type);
        if (error != NO_ERROR)
            break;
        if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
            USHORT code = 0;
            char reason_bytes[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] {};
            DWORD reason_length = 0;
            if (WinHttpWebSocketQueryCloseStatus(socket, &code, reason_bytes, sizeof reason_bytes, &reason_length) == NO_ERROR)
                reason.assign(reason_bytes, reason_length);
            answer_close(socket, code);
            break;
        }
        if (message.size() + received > k_max_message_bytes) {
            log_line("[velkari] The service sent a message larger than the daemon accepts; reconnecting.");
            break;
        }
        message.append(buffer.data(), received);
        if (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE)
            continue;
        if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE && handle_service_message(message, m_agent, *this)) {
            welcomed = true;
            m_schedule.reset();
        }
        message.clear();
    }
    close_socket();
    return reason;
}

void WinHttpConnection::answer_close(HINTERNET socket, USHORT code)
{
    // The closing handshake is finished by our own close frame, so the service closes the TCP
    // connection at once instead of waiting out its close timeout. The codes that may not be
    // sent (none given, abnormal closure, TLS failure) and unknown ones are answered with 1000.
    const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
    std::lock_guard send_lock(m_send_mutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_socket != socket)
            return;
        m_open = false;
    }
    WinHttpWebSocketClose(socket, sendable ? code : static_cast<USHORT>(WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS), nullptr, 0);
}

void WinHttpConnection::send(ordered_json message)
{
    const std::string text = wire_text(message);
    std::lock_guard send_lock(m_send_mutex);
    HINTERNET socket = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        socket = m_socket;
    }
    if (WinHttpWebSocketSend(
            socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, const_cast<char*>(text.data()), static_cast<DWORD>(text.size()))
        != NO_ERROR) {
        std::lock_guard lock(m_mutex);
        // A failed send leaves the link unusable; closing the handle wakes the reader, which
        // then makes the link again.
        if (m_socket == socket) {
            m_open = false;
            WinHttpCloseHandle(socket);
            m_socket = nullptr;
        }
    }
}

}
