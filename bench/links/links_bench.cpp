// Deep-link hand-over benchmark: how long a `vostrel-desktop:` link takes
// from the start of a second launch to the running window starting the
// navigation the link asks for. It prints figures; it asserts nothing.
//
// Run it inside a D-Bus session (bench/links/run.sh does):
//   links_bench [ROUNDS]     (default 20)
//
// The program runs once, on an Xvfb display with a window manager, against
// the stand-in, and is left on its dashboard. Each round starts
// `vostrel-desktop-e2e vostrel-desktop://auth?ticket=benchN`, which finds
// the running instance on the session bus, hands the link over and ends.
// Time: from just before the second process is started until the stand-in
// receives the window's request for the hand-off page with that ticket
// (the navigation's first request, a loopback hop after its start). The
// second process's own run time, to its exit, is printed beside it.

#include "tests/e2e/harness.h"
#include "tests/standin/standin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace vostrel;
using namespace std::chrono_literals;

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool on_dashboard(standin::Report const& report)
{
    return report.value("page", "") == "/dashboard";
}

std::ptrdiff_t dashboard_count(standin::Standin const& standin)
{
    auto reports = standin.reports();
    return std::count_if(reports.begin(), reports.end(), on_dashboard);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::cerr << "links_bench: run it inside dbus-run-session (bench/links/run.sh)\n";
        return 2;
    }
    char dir_template[] = "/tmp/vostrel-bench-XXXXXX";
    std::filesystem::path work = mkdtemp(dir_template);
    e2e::Display display(work);
    if (!display.ready()) {
        std::cerr << "links_bench: no display: " << display.problem() << "\n";
        return 1;
    }
    auto standin = standin::Standin::start({});
    if (!standin) {
        std::cerr << "links_bench: the stand-in could not listen on 127.0.0.1\n";
        return 1;
    }
    auto home = work / "home";
    e2e::make_session_home(home);
    auto environment = e2e::session_environment(home, display.name());
    environment["VOSTREL_E2E_APP_URL"] = standin->base_url();

    e2e::Process running({ VOSTREL_BENCH_PROGRAM }, environment, work / "running.log");
    if (!standin->wait_for_report(on_dashboard, 60s)) {
        std::cerr << "links_bench: the program never reached the dashboard; log in " << (work / "running.log") << "\n";
        return 1;
    }

    std::vector<double> to_navigation, to_exit;
    for (int i = 0; i < rounds; ++i) {
        auto ticket = "bench" + std::to_string(i);
        auto dashboards = dashboard_count(*standin);
        auto started = std::chrono::steady_clock::now();
        e2e::Process second({ VOSTREL_BENCH_PROGRAM, "vostrel-desktop://auth?ticket=" + ticket }, environment, work / ("second-" + std::to_string(i) + ".log"));
        auto request = standin->wait_for_request(
            [&](standin::RecordedRequest const& r) { return r.path == "/app/handoff" && r.query == "ticket=" + ticket + "&to=%2F"; }, 30s);
        if (!request) {
            std::cerr << "links_bench: round " << i << ": the window never asked for the hand-off page\n";
            return 1;
        }
        to_navigation.push_back(milliseconds_since(started));
        auto status = second.wait(30s);
        to_exit.push_back(milliseconds_since(started));
        if (status != 0) {
            std::cerr << "links_bench: round " << i << ": the second launch ended with " << status.value_or(-1) << "\n";
            return 1;
        }
        // The hand-off page moves on to the dashboard; start the next round
        // from there.
        for (int waited = 0; waited < 200 && dashboard_count(*standin) <= dashboards; ++waited)
            std::this_thread::sleep_for(50ms);
    }
    running.stop();

    std::printf("deep-link hand-over benchmark, %d rounds\n", rounds);
    std::printf("%-44s %10s %10s\n", "", "median", "worst");
    std::printf("%-44s %7.1f ms %7.1f ms\n", "second launch -> the window's navigation", median(to_navigation),
        *std::max_element(to_navigation.begin(), to_navigation.end()));
    std::printf("%-44s %7.1f ms %7.1f ms\n", "second launch -> its exit", median(to_exit), *std::max_element(to_exit.begin(), to_exit.end()));
    std::printf("target: median under 150 ms to the navigation\n");
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
