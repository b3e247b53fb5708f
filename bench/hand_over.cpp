#include "bench/hand_over.h"

#include "tests/e2e/harness.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace vostrel::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The count covers all reports so far, so callers compare it with a count taken earlier to detect
// a new one.
std::ptrdiff_t dashboard_count(standin::Standin const& standin)
{
    auto reports = standin.reports();
    return std::count_if(
        reports.begin(), reports.end(), [](standin::Report const& report) { return report.value("page", "") == "/dashboard"; });
}

// Waits (at most `timeout`) until the stand-in has more dashboard reports
// than `before`.
bool dashboard_reached(standin::Standin const& standin, std::ptrdiff_t before, std::chrono::milliseconds timeout)
{
    // Checks every 20 ms. `before` must be taken ahead of the action that leads to the report, or
    // a quick report would already be counted in it.
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        if (dashboard_count(standin) > before)
            return true;
    }
    return false;
}

// A process started with posix_spawn, its output in `log`; it is waited
// for with a blocking waitpid, so that its end is seen at once (the
// harness's Process polls).
class TimedProcess {
public:
    // argv must hold at least the program, given as a path, because posix_spawn does not search
    // PATH.
    TimedProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment, std::filesystem::path const& log)
    {
        // This process's environment with `environment` over it, as the
        // harness's processes get it.
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text = *entry;
            // Splits at the first '=', so a value may contain more of them.
            auto equals = text.find('=');
            if (equals != std::string_view::npos)
                merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
        for (auto const& [name, value] : environment)
            merged[name] = value;
        std::vector<std::string> entries;
        for (auto const& [name, value] : merged)
            entries.push_back(name + "=" + value);
        // These arrays borrow the characters of argv and `entries`, so they are filled once
        // `entries` is complete; a later push_back could move its strings. The const_cast is there
        // because posix_spawn takes pointers to non-const char.
        std::vector<char*> args, env;
        for (auto const& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto const& e : entries)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open of descriptor 1, so that standard error goes to the log as well.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Taken before the spawn, so the cost of creating the process is part of the measured
        // time.
        m_started = Clock::now();
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (m_pid > 0) {
            // The thread writes m_status and m_ended through `this`, so the object must stay in
            // place until the join. It cannot be copied or moved, as std::thread is not copyable
            // and the declared destructor suppresses the implicit move.
            m_waiter = std::thread([this] {
                int status = 0;
                // A process ended by a signal gets 128 plus the signal number, as in a shell:
                // SIGKILL, 9, gives 137.
                if (waitpid(m_pid, &status, 0) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                m_ended = Clock::now();
            });
        }
    }
    // Destroying a joinable std::thread would terminate the program, so the destructor joins.
    // Leaving a scope early therefore blocks until the child has ended.
    ~TimedProcess() { (void)wait(); }
    Clock::time_point started() const { return m_started; }
    // The exit status (-1 when it did not start), and the milliseconds from
    // its start to its end.
    std::pair<int, double> wait()
    {
        // The join makes the thread's writes visible here. A second call skips it and returns the
        // same values. If the process did not start, m_ended was not set and only the status has
        // meaning.
        if (m_waiter.joinable())
            m_waiter.join();
        return { m_status, std::chrono::duration<double, std::milli>(m_ended - m_started).count() };
    }

private:
    pid_t m_pid { -1 };
    int m_status { -1 };
    Clock::time_point m_started;
    Clock::time_point m_ended;
    std::thread m_waiter;
};

}

std::optional<HandOver> measure_hand_over(std::string const& program, std::map<std::string, std::string> const& environment,
    standin::Standin const& standin, std::filesystem::path const& log_dir, int rounds, std::string& problem)
{
    std::filesystem::create_directories(log_dir);
    // Counted before the launch, so that the instance's own first report is the one that raises
    // the count.
    auto dashboards = dashboard_count(standin);
    e2e::Process running({ program }, environment, log_dir / "running.log");
    if (!dashboard_reached(standin, dashboards, 60s)) {
        problem = "the running instance never reached the dashboard; log in " + (log_dir / "running.log").string();
        return std::nullopt;
    }

    HandOver result;
    for (int i = 0; i < rounds; ++i) {
        // A ticket of its own for each round keeps the wait below from matching a request of an
        // earlier round.
        auto ticket = "bench" + std::to_string(i);
        dashboards = dashboard_count(standin);
        TimedProcess second({ program, "vostrel-desktop://auth?ticket=" + ticket }, environment, log_dir / ("second-" + std::to_string(i) + ".log"));
        auto request = standin.wait_for_request(
            [&](standin::RecordedRequest const& r) { return r.path == "/app/handoff" && r.query == "ticket=" + ticket + "&to=%2F"; }, 30s);
        if (!request) {
            problem = "round " + std::to_string(i) + ": the window never asked for the hand-off page; logs in " + log_dir.string();
            return std::nullopt;
        }
        // Runs from the start of the second process to the moment the wait for the request
        // returns, and is read before waiting for that process to exit.
        result.to_navigation.push_back(milliseconds_since(second.started()));
        auto [status, to_exit] = second.wait();
        result.to_exit.push_back(to_exit);
        if (status != 0) {
            problem = "round " + std::to_string(i) + ": the second launch ended with " + std::to_string(status);
            return std::nullopt;
        }
        // The hand-off page moves on to the dashboard; the next round
        // starts from there.
        (void)dashboard_reached(standin, dashboards, 10s);
    }
    running.stop();
    return result;
}

}

namespace vostrel::bench {

std::optional<std::vector<double>> measure_gio_hand_over(std::string const& gio_program, std::map<std::string, std::string> const& environment,
    std::filesystem::path const& log_dir, int rounds, std::string& problem)
{
    std::filesystem::create_directories(log_dir);
    auto running_log = log_dir / "gio-running.log";
    e2e::Process running({ gio_program }, environment, running_log);
    bool ready = false;
    // The application shows that it is up by writing "ready" to its log, which is read every 5 ms
    // for at most 10 seconds.
    for (auto deadline = Clock::now() + 10s; !ready && Clock::now() < deadline; std::this_thread::sleep_for(5ms))
        ready = running.log_text().find("ready") != std::string::npos;
    if (!ready) {
        problem = "the GIO application never became the running instance; log in " + running_log.string();
        return std::nullopt;
    }
    std::vector<double> to_exit;
    for (int i = 0; i < rounds; ++i) {
        TimedProcess second({ gio_program, "vostrel-desktop://auth?ticket=bench" + std::to_string(i) }, environment,
            log_dir / ("gio-second-" + std::to_string(i) + ".log"));
        // Waiting for the exit also keeps the rounds apart, so two second launches do not overlap.
        auto [status, milliseconds] = second.wait();
        if (status != 0) {
            problem = "round " + std::to_string(i) + ": the GIO application's second launch ended with " + std::to_string(status);
            return std::nullopt;
        }
        to_exit.push_back(milliseconds);
    }
    running.stop();
    return to_exit;
}

std::optional<double> milliseconds_to_end(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment,
    std::filesystem::path const& log)
{
    TimedProcess process(argv, environment, log);
    auto [status, milliseconds] = process.wait();
    // Covers a failed start (-1), a non-zero exit and a death by signal, so a time is returned
    // only for a successful run.
    if (status != 0)
        return std::nullopt;
    return milliseconds;
}

}
