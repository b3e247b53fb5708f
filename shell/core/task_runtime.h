#pragma once

// The shell's task runtime: a fixed set of worker threads for ordinary tasks
// and a separate, growing pool for tasks that block (waiting for a dialog's
// answer, a child process, a file). Keeping the two apart means a task that
// blocks never holds a worker that other tasks are queued behind.
//
// Every method is thread-safe. Tasks must not throw; one that does ends the
// process (std::terminate), as an escaped exception would on any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrel::shell {

class TaskRuntime {
public:
    // `workers` threads run `spawn`ed tasks; at most `max_blocking` threads
    // run `spawn_blocking`ed ones, started when needed and kept for reuse.
    explicit TaskRuntime(std::size_t workers, std::size_t max_blocking = 64);
    ~TaskRuntime();

    TaskRuntime(TaskRuntime const&) = delete;
    TaskRuntime& operator=(TaskRuntime const&) = delete;

    // Queues `task` for a worker thread. Ignored once the runtime stopped.
    void spawn(std::function<void()> task);
    // Queues `task` for the blocking pool. The future becomes ready when the
    // task has run; it reports a broken promise if the runtime stopped first.
    std::future<void> spawn_blocking(std::function<void()> task);

    // Drops the queued tasks, waits for the running ones and ends every
    // thread; later spawns are ignored. Called from one of the runtime's own
    // threads, it waits for all but that one.
    void stop();

    // The number of worker threads: the processor count, at least two.
    static std::size_t default_worker_count();

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        std::vector<std::thread> threads;
        std::size_t idle { 0 };
        bool stopping { false };
    };
    static void serve(Queue&);

    Queue m_workers;
    Queue m_blocking;
    std::size_t m_max_blocking;
};

}
