#include "tests/support/stalling_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vostrel::test {

StallingServer::StallingServer(Behaviour behaviour, std::size_t body_size)
    : m_behaviour(behaviour)
    , m_body_size(body_size)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        std::perror("stalling server");
        std::abort();
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

StallingServer::~StallingServer()
{
    char byte = 0;
    (void)!::write(m_stop[1], &byte, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

std::string StallingServer::url(std::string_view path, std::string_view scheme) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void StallingServer::serve()
{
    std::vector<std::thread> connections;
    while (true) {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            break;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            connections.emplace_back([this, connection] { answer(connection); });
    }
    for (auto& thread : connections)
        thread.join();
}

// Serves one connection until the client goes or the server is stopped.
void StallingServer::answer(int connection)
{
    // Waits up to `milliseconds`; false once the server is stopping or the
    // client has gone.
    auto wait = [&](int milliseconds) {
        pollfd fds[2] = { { connection, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        int ready = ::poll(fds, 2, milliseconds);
        if (ready > 0 && fds[1].revents)
            return false;
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)))
            return false;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char buffer[4096];
            if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                return false;
        }
        return true;
    };
    auto send_all = [&](std::string const& text) { return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); };

    if (m_behaviour != Behaviour::Silent) {
        // The request: read until its head has ended.
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd fds[2] = { { connection, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents)
                break;
            char buffer[4096];
            auto size = ::recv(connection, buffer, sizeof buffer, 0);
            if (size <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(size));
        }
        if (!send_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(m_body_size) + "\r\n\r\n")) {
            ::close(connection);
            return;
        }
    }
    std::size_t sent = 0;
    while (true) {
        int pause = m_behaviour == Behaviour::Trickle ? 200 : m_behaviour == Behaviour::Steady ? 100 : -1;
        bool go_on = wait(pause);
        if (!go_on)
            break;
        if (m_behaviour == Behaviour::Trickle && sent < m_body_size) {
            if (!send_all(" "))
                break;
            ++sent;
        } else if (m_behaviour == Behaviour::Steady && sent < m_body_size) {
            auto size = std::min<std::size_t>(512, m_body_size - sent);
            if (!send_all(std::string(size, 'x')))
                break;
            sent += size;
        }
    }
    ::close(connection);
}

}
