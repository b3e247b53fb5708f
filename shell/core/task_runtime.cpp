#include "shell/core/task_runtime.h"

#include <algorithm>
#include <memory>

namespace vostrel::shell {

std::size_t TaskRuntime::default_worker_count()
{
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_blocking)
    : m_max_blocking(std::max<std::size_t>(1, max_blocking))
{
    workers = std::max<std::size_t>(1, workers);
    std::lock_guard lock(m_workers.mutex);
    for (std::size_t i = 0; i < workers; ++i)
        m_workers.threads.emplace_back([this] { serve(m_workers); });
}

TaskRuntime::~TaskRuntime()
{
    stop();
}

void TaskRuntime::serve(Queue& queue)
{
    std::unique_lock lock(queue.mutex);
    for (;;) {
        ++queue.idle;
        queue.wake.wait(lock, [&] { return queue.stopping || !queue.tasks.empty(); });
        --queue.idle;
        if (queue.stopping)
            return;
        auto task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        lock.unlock();
        task();
        // Destroy what the task captured before taking the lock again: its
        // destructors may spawn.
        task = nullptr;
        lock.lock();
    }
}

void TaskRuntime::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_workers.mutex);
        if (m_workers.stopping)
            return;
        m_workers.tasks.push_back(std::move(task));
    }
    m_workers.wake.notify_one();
}

std::future<void> TaskRuntime::spawn_blocking(std::function<void()> task)
{
    // Owned by the queued task alone, so that dropping the task breaks the
    // promise and a waiter learns that it will never run.
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(m_blocking.mutex);
        if (m_blocking.stopping)
            return future;
        m_blocking.tasks.push_back([promise = std::move(promise), task = std::move(task)] {
            task();
            promise->set_value();
        });
        // Queued tasks beyond the idle threads need threads of their own,
        // up to the pool's limit; the rest wait for a thread to come free.
        if (m_blocking.tasks.size() > m_blocking.idle && m_blocking.threads.size() < m_max_blocking)
            m_blocking.threads.emplace_back([this] { serve(m_blocking); });
    }
    m_blocking.wake.notify_one();
    return future;
}

void TaskRuntime::stop()
{
    for (Queue* queue : { &m_workers, &m_blocking }) {
        std::deque<std::function<void()>> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(queue->mutex);
            queue->stopping = true;
            dropped.swap(queue->tasks);
            threads.swap(queue->threads);
        }
        queue->wake.notify_all();
        // Outside the lock: a dropped task's captures may call spawn, which
        // is then ignored.
        dropped.clear();
        for (auto& thread : threads) {
            // The last owner of the runtime may let go of it inside a task;
            // a thread cannot wait for itself, so that one is left to end
            // on its own (it sees `stopping` and returns).
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }
}

}
