#include "bench/hand_over.h"

#include "tests/e2e/harness.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vostrel::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        if (dashboard_count(standin) > before)
            return true;
    }
    return false;
}

}

std::optional<HandOver> measure_hand_over(std::string const& program, std::map<std::string, std::string> const& environment,
    standin::Standin const& standin, std::filesystem::path const& log_dir, int rounds, std::string& problem)
{
    std::filesystem::create_directories(log_dir);
    auto dashboards = dashboard_count(standin);
    e2e::Process running({ program }, environment, log_dir / "running.log");
    if (!dashboard_reached(standin, dashboards, 60s)) {
        problem = "the running instance never reached the dashboard; log in " + (log_dir / "running.log").string();
        return std::nullopt;
    }

    HandOver result;
    for (int i = 0; i < rounds; ++i) {
        auto ticket = "bench" + std::to_string(i);
        dashboards = dashboard_count(standin);
        auto started = Clock::now();
        e2e::Process second({ program, "vostrel-desktop://auth?ticket=" + ticket }, environment, log_dir / ("second-" + std::to_string(i) + ".log"));
        auto request = standin.wait_for_request(
            [&](standin::RecordedRequest const& r) { return r.path == "/app/handoff" && r.query == "ticket=" + ticket + "&to=%2F"; }, 30s);
        if (!request) {
            problem = "round " + std::to_string(i) + ": the window never asked for the hand-off page; logs in " + log_dir.string();
            return std::nullopt;
        }
        result.to_navigation.push_back(milliseconds_since(started));
        auto status = second.wait(30s);
        result.to_exit.push_back(milliseconds_since(started));
        if (status != 0) {
            problem = "round " + std::to_string(i) + ": the second launch ended with " + std::to_string(status.value_or(-1));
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
