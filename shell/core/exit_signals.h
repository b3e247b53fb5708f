#pragma once

// SIGTERM (a logout, a shutdown, `kill`) and SIGINT (Control+C in a
// terminal) end the program through the loop's ordinary exit path, so the
// plug-ins' exit work (the window-state file) runs as on any other exit.
//
// While an ExitSignals object lives, the two signals are caught by a
// handler that only writes the signal's number into a pipe (a self-pipe:
// nothing else is safe inside a signal handler); a thread of its own reads
// the pipe and calls `on_signal` there. Each signal is caught once: a second
// one ends the process at once, as the user who presses Control+C twice
// expects. The former handlers come back when the object goes.
//
// One object at a time per process; construct and destroy it on one
// thread. `on_signal` runs on the watcher thread and must be thread-safe.

#include <functional>
#include <thread>

namespace vostrel::shell {

class ExitSignals {
public:
    explicit ExitSignals(std::function<void(int signal)> on_signal);
    ~ExitSignals();
    ExitSignals(ExitSignals const&) = delete;
    ExitSignals& operator=(ExitSignals const&) = delete;

    // False when the pipe or the handlers could not be set up: the signals
    // then keep their former handling.
    bool active() const { return m_active; }

private:
    std::function<void(int)> m_on_signal;
    int m_read_fd { -1 };
    int m_write_fd { -1 };
    std::thread m_watcher;
    bool m_active { false };
};

}
