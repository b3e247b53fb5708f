#include "shell/core/exit_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vostrel::shell {

namespace {

constexpr int caught_signals[] = { SIGTERM, SIGINT };
// The byte that tells the watcher to end.
constexpr unsigned char stop_byte = 0;

std::atomic<int> g_write_fd { -1 };
struct sigaction g_former[2];

void on_exit_signal(int signal)
{
    int saved_errno = errno;
    int fd = g_write_fd.load();
    if (fd >= 0) {
        auto byte = static_cast<unsigned char>(signal);
        // The pipe never fills: each signal is caught once.
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}

ExitSignals::ExitSignals(std::function<void(int)> on_signal)
    : m_on_signal(std::move(on_signal))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_read_fd = fds[0];
    m_write_fd = fds[1];
    g_write_fd = m_write_fd;

    m_watcher = std::thread([this] {
        for (;;) {
            unsigned char byte = stop_byte;
            ssize_t got = ::read(m_read_fd, &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == stop_byte)
                return;
            m_on_signal(byte);
        }
    });

    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    // Once caught, the default comes back: a second signal ends the
    // process even if the exit path were stuck.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    m_active = true;
    for (std::size_t i = 0; i < std::size(caught_signals); ++i) {
        // A signal the program was started with ignored (SIGINT of a
        // background job, say) stays ignored.
        if (::sigaction(caught_signals[i], nullptr, &g_former[i]) != 0) {
            m_active = false;
            continue;
        }
        if (g_former[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(caught_signals[i], &action, nullptr) != 0)
            m_active = false;
    }
}

ExitSignals::~ExitSignals()
{
    if (m_write_fd < 0)
        return;
    for (std::size_t i = 0; i < std::size(caught_signals); ++i)
        ::sigaction(caught_signals[i], &g_former[i], nullptr);
    g_write_fd = -1;
    unsigned char byte = stop_byte;
    while (::write(m_write_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    if (m_watcher.joinable())
        m_watcher.join();
    ::close(m_read_fd);
    ::close(m_write_fd);
}

}
