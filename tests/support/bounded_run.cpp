#include "tests/support/bounded_run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits.h>
#include <string>

namespace vostrel::test {

namespace {

// VmHWM of /proc/self/status, in bytes.
std::size_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return static_cast<std::size_t>(std::stoul(line.substr(6))) * 1024;
    }
    return 0;
}

struct ThreadWork {
    std::function<std::string()> const* work;
    std::string report;
};

void* run_work(void* argument)
{
    auto& thread_work = *static_cast<ThreadWork*>(argument);
    thread_work.report = (*thread_work.work)();
    return nullptr;
}

}

std::size_t peak_growth_in_process(std::function<void()> const& work)
{
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    auto before = peak_resident_bytes();
    work();
    auto after = peak_resident_bytes();
    return after > before ? after - before : 0;
}

BoundedRun run_bounded(std::function<std::string()> const& work, std::size_t stack_bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return { "pipe failed", false, 0 };
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak to what is resident now.
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        auto before = peak_resident_bytes();
        ThreadWork thread_work { &work, {} };
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
        pthread_t thread;
        if (pthread_create(&thread, &attributes, run_work, &thread_work) != 0)
            _exit(3);
        pthread_join(thread, nullptr);
        auto growth = peak_resident_bytes() - before;
        std::string message = std::to_string(growth) + "\n" + thread_work.report;
        auto written = ::write(fds[1], message.data(), message.size());
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = ::read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(size));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return { std::string("the child was ended by signal ") + strsignal(WTERMSIG(status)), false, 0 };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return { "the child failed: " + output, false, 0 };
    auto newline = output.find('\n');
    return { output.substr(newline + 1), true, static_cast<std::size_t>(std::stoull(output.substr(0, newline))) };
}

}
