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

#include "bench/hand_over.h"
#include "tests/e2e/harness.h"
#include "tests/standin/standin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace vostrel;

namespace {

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

    std::string problem;
    auto hand_over = bench::measure_hand_over(VOSTREL_BENCH_PROGRAM, environment, *standin, work, rounds, problem);
    if (!hand_over) {
        std::cerr << "links_bench: " << problem << "\n";
        return 1;
    }
    auto const& to_navigation = hand_over->to_navigation;
    auto const& to_exit = hand_over->to_exit;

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
