// Start-up benchmark: how long Vostrel desktop takes from its start to the
// dashboard's load, and how much memory it and its WebKit processes take at
// their peak, beside a bare WebKitGTK window on the same road. It prints
// figures and ratios; it asserts nothing.
//
// Run it inside a D-Bus session (bench/startup/run.sh does):
//   startup_bench [ROUNDS]
//
// Each round starts the program with an empty home (no web cache, no
// window-state file) on an Xvfb display with a window manager, against the
// stand-in of the hosted application. Time: from the moment the process is
// started until the dashboard page posts its load report to the stand-in.
// Memory: every 10 ms, VmRSS summed over the process and all its descendants
// (WebKitWebProcess, WebKitNetworkProcess, ...); the peak of that sum. The
// per-process VmHWM summed at the last sample is printed beside it (an upper
// bound: the processes peak at different moments).

#include "tests/e2e/harness.h"
#include "tests/standin/standin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vostrel;
using namespace std::chrono_literals;

namespace {

struct Sample {
    long rss_kib { 0 };
    long hwm_kib { 0 };
    int processes { 0 };
};

std::map<int, int> parents()
{
    std::map<int, int> result;
    DIR* proc = opendir("/proc");
    if (!proc)
        return result;
    while (auto* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        result[pid] = ppid;
    }
    closedir(proc);
    return result;
}

long status_field(int pid, std::string const& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return 0;
}

Sample sample_tree(int root)
{
    auto tree = parents();
    std::set<int> members { root };
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto const& [pid, ppid] : tree) {
            if (members.contains(ppid) && !members.contains(pid)) {
                members.insert(pid);
                grew = true;
            }
        }
    }
    Sample sample;
    for (int pid : members) {
        if (!tree.contains(pid))
            continue;
        sample.rss_kib += status_field(pid, "VmRSS");
        sample.hwm_kib += status_field(pid, "VmHWM");
        ++sample.processes;
    }
    return sample;
}

struct Round {
    double seconds { 0 };
    long peak_rss_kib { 0 };
    long hwm_kib { 0 };
    int processes { 0 };
    bool ok { false };
};

Round measure(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment, standin::Standin& standin,
    std::filesystem::path const& log)
{
    auto reports_before = standin.reports().size();
    Round round;
    auto started = std::chrono::steady_clock::now();
    e2e::Process process(argv, environment, log);
    auto deadline = started + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto sample = sample_tree(process.pid());
        round.peak_rss_kib = std::max(round.peak_rss_kib, sample.rss_kib);
        round.hwm_kib = std::max(round.hwm_kib, sample.hwm_kib);
        round.processes = std::max(round.processes, sample.processes);
        auto reports = standin.reports();
        bool loaded = false;
        for (auto i = reports_before; i < reports.size(); ++i)
            loaded = loaded || reports[i].value("page", "") == "/dashboard";
        if (loaded && !round.ok) {
            round.ok = true;
            round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Memory goes on rising while the dashboard paints: keep
            // sampling a little after the load.
            deadline = std::chrono::steady_clock::now() + 1s;
        }
        std::this_thread::sleep_for(10ms);
    }
    process.stop();
    // Let the WebKit processes of this round end before the next one.
    std::this_thread::sleep_for(500ms);
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::cerr << "startup_bench: run it inside dbus-run-session (bench/startup/run.sh)\n";
        return 2;
    }
    char dir_template[] = "/tmp/vostrel-bench-XXXXXX";
    std::filesystem::path work = mkdtemp(dir_template);
    e2e::Display display(work);
    if (!display.ready()) {
        std::cerr << "startup_bench: no display: " << display.problem() << "\n";
        return 1;
    }
    auto standin = standin::Standin::start({});
    if (!standin) {
        std::cerr << "startup_bench: the stand-in could not listen on 127.0.0.1\n";
        return 1;
    }

    std::vector<std::string> program { VOSTREL_BENCH_PROGRAM };
    std::vector<std::string> bare { VOSTREL_BENCH_BARE_WINDOW, VOSTREL_BENCH_LAUNCHER_HTML, standin->base_url() };
    std::vector<Round> vostrel_rounds, bare_rounds;
    for (int i = 0; i < rounds; ++i) {
        // Alternate, so that neither side always runs on a warmer machine.
        for (int side = 0; side < 2; ++side) {
            bool is_program = (i + side) % 2 == 0;
            auto home = work / ((is_program ? "vostrel-" : "bare-") + std::to_string(i));
            std::filesystem::create_directories(home / "runtime");
            std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
            std::map<std::string, std::string> environment {
                { "DISPLAY", display.name() },
                { "HOME", home.string() },
                { "XDG_CONFIG_HOME", (home / "config").string() },
                { "XDG_DATA_HOME", (home / "data").string() },
                { "XDG_CACHE_HOME", (home / "cache").string() },
                { "XDG_RUNTIME_DIR", (home / "runtime").string() },
                { "GDK_BACKEND", "x11" },
                { "VOSTREL_E2E_APP_URL", standin->base_url() },
            };
            auto round = measure(is_program ? program : bare, environment, *standin, home / "log");
            if (!round.ok) {
                std::cerr << "startup_bench: " << (is_program ? "Vostrel" : "the bare window") << " never reached the dashboard; log in "
                          << (home / "log") << "\n";
                return 1;
            }
            (is_program ? vostrel_rounds : bare_rounds).push_back(round);
        }
    }

    auto summary = [](std::vector<Round> const& all) {
        std::vector<double> seconds, peak, hwm;
        int processes = 0;
        for (auto const& r : all) {
            seconds.push_back(r.seconds);
            peak.push_back(r.peak_rss_kib / 1024.0);
            hwm.push_back(r.hwm_kib / 1024.0);
            processes = std::max(processes, r.processes);
        }
        return std::tuple { median(seconds), median(peak), median(hwm), processes };
    };
    auto [v_time, v_peak, v_hwm, v_processes] = summary(vostrel_rounds);
    auto [b_time, b_peak, b_hwm, b_processes] = summary(bare_rounds);

    std::printf("start-up benchmark, %d rounds each, medians\n", rounds);
    std::printf("%-22s %12s %18s %16s %10s\n", "", "to dashboard", "peak RSS (summed)", "sum of VmHWM", "processes");
    std::printf("%-22s %10.3f s %15.1f MB %13.1f MB %10d\n", "Vostrel desktop", v_time, v_peak, v_hwm, v_processes);
    std::printf("%-22s %10.3f s %15.1f MB %13.1f MB %10d\n", "bare WebKitGTK window", b_time, b_peak, b_hwm, b_processes);
    std::printf("start time ratio: %.2fx (target: at most 1.10x)\n", v_time / b_time);
    std::printf("memory: %+.1f MB peak RSS, ratio %.2fx (target: at most 10 MB more)\n", v_peak - b_peak, v_peak / b_peak);
    std::printf("memory by VmHWM: %+.1f MB, ratio %.2fx\n", v_hwm - b_hwm, v_hwm / b_hwm);
    return 0;
}
