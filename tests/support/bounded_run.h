#pragma once

// Runs a piece of work in a forked child process, on a thread with a small
// stack, and measures how much the child's peak memory grew meanwhile: so
// that a test can show that a reader of outside bytes stays bounded in both,
// and survive it if it does not (a stack overflow ends only the child).

#include <cstddef>
#include <functional>
#include <string>

namespace vostrel::test {

struct BoundedRun {
    // What `work` returned, or why the child did not report (a signal).
    std::string report;
    bool completed { false };
    // The growth of the child's peak resident memory while `work` ran.
    std::size_t peak_growth_bytes { 0 };
};

// `stack_bytes` is the stack of the thread that runs `work` (at least the
// system's minimum). The parent waits for the child. Fork only where no
// other thread runs (a local server's thread may hold a lock the child then
// waits for for ever).
BoundedRun run_bounded(std::function<std::string()> const& work, std::size_t stack_bytes = 256 * 1024);

// Runs `work` in this process and returns how much its peak resident
// memory grew meanwhile (the peak is reset first), for work that needs the
// process's other threads (a local server).
std::size_t peak_growth_in_process(std::function<void()> const& work);

// True in a build with AddressSanitizer, whose bookkeeping costs memory and
// stack of its own.
constexpr bool built_with_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
    return true;
#    else
    return false;
#    endif
#else
    return false;
#endif
}

}
