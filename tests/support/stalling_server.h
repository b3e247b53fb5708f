#pragma once

// A local server that answers too slowly, for tests of the stall limit. It
// listens on 127.0.0.1 on an ephemeral port, speaks plain HTTP/1.1 (or
// nothing at all), and serves every connection on its own thread until it
// is destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace vostrel::test {

class StallingServer {
public:
    enum class Behaviour {
        // Accepts and says nothing: a TLS handshake never completes, a
        // request is never answered.
        Silent,
        // Sends a response head announcing a body, then nothing.
        HeadThenSilence,
        // Sends a response head, then one byte every 200 milliseconds.
        Trickle,
        // Sends a response head, then 512 bytes every 100 milliseconds
        // (5 KiB a second) until `body_size` bytes are out: slow, but
        // progress.
        Steady,
    };

    explicit StallingServer(Behaviour behaviour, std::size_t body_size = 8 * 1024);
    ~StallingServer();
    StallingServer(StallingServer const&) = delete;
    StallingServer& operator=(StallingServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`; `scheme` may be "https"
    // for a Silent server, whose handshake then stalls.
    std::string url(std::string_view path, std::string_view scheme = "http") const;

private:
    void serve();
    void answer(int connection);

    Behaviour m_behaviour;
    std::size_t m_body_size;
    int m_listener { -1 };
    int m_stop[2] { -1, -1 };
    std::uint16_t m_port { 0 };
    std::thread m_thread;
};

}
