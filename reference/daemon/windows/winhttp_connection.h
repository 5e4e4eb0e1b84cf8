#pragma once

// The daemon's connection to the service's machine endpoint over WinHTTP's WebSocket client,
// which brings TLS with the system's certificate store and the user's proxy settings. One thread of its
// own makes the attempts and reads; sends come from any thread and are written in turn.

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <winhttp.h>

#include "relay_link.h"

namespace velkari::daemon {

class WinHttpConnection : public MachineConnection {
public:
    explicit WinHttpConnection(ConnectionOptions options);
    ~WinHttpConnection() override;

    void set_agent(Agent* agent) override { m_agent = agent; }
    void start() override;
    // Blocks until the connection's thread has ended, then runs `done` on the caller's thread.
    // The agent is only ever called from that thread, so the caller may drop its sessions
    // afterwards.
    void stop(std::function<void()> done) override;
    // The handler runs on the connection's thread.
    void on_replaced(std::function<void()> handler) override { m_on_replaced = std::move(handler); }

    // Thread-safe; a message for a connection that is not open is dropped, as the relay has
    // forgotten its session anyway.
    void send(ordered_json message) override;

private:
    void run();
    // One attempt from opening to loss; returns the service's close reason, if any.
    std::string attempt(const std::string& token, bool& welcomed);
    // Waits for `pause` or until stop() is called; false once stopping.
    bool wait(std::chrono::milliseconds pause);
    void close_socket();
    // Answers the service's close frame with ours, which ends the closing handshake.
    void answer_close(HINTERNET socket, USHORT code);

    ConnectionOptions m_options;
    Agent* m_agent = nullptr;
    std::function<void()> m_on_replaced;
    RetrySchedule m_schedule;
    HINTERNET m_session = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // The open WebSocket, guarded by m_mutex; closing it is what cancels a blocked receive.
    HINTERNET m_socket = nullptr;
    bool m_open = false;
    // Only one send (a close frame included) may be in progress on a WinHTTP WebSocket. Taken
    // before m_mutex whenever both are held.
    std::timed_mutex m_send_mutex;
    bool m_warned_receive_timeout = false;
    std::thread m_thread;
};

}
