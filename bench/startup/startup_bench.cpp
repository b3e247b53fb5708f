// Start-up benchmark: Vostrel desktop beside the programs a user could open
// the hosted application with instead, on the same road (the launcher page,
// its reachability request, the dashboard), under one Xvfb display with a
// window manager, against the stand-in of the hosted application. It prints
// figures and ratios; it asserts nothing.
//
// Run it inside a D-Bus session (bench/startup/run.sh does):
//   startup_bench [ROUNDS]        (default 15)
//
// The programs:
//   - Vostrel desktop (the test build, pointed at the stand-in);
//   - a bare WebKitGTK window that loads the same launcher page, once with
//     WebKit's defaults and once with compositing off (which the program
//     chooses where no GPU renders): the engine's own figures;
//   - Chromium in app mode (`chromium --app=`) on the same launcher page,
//     when `chromium` is on the PATH (Debian: apt-get install chromium);
//     skipped otherwise.
// Rounds are interleaved (A, B, C, then B, C, A, ...), each program with an
// empty home (no web cache, no window-state file).
//
// Figures per program, as median with minimum and maximum over the rounds:
//   - first paint: from the process's start until the launcher page is on
//     screen (its background colour fills the middle of the screen, read
//     from the X server every few milliseconds);
//   - dashboard: until the dashboard page posts its load report;
//   - peak PSS: every 20 ms, the proportional set size summed over the
//     process and all its descendants (from /proc/PID/smaps_rollup, so a
//     shared page counts once across the tree), and the peak of that sum,
//     sampled until one second after the dashboard's load;
//   - unique resident memory: one second after the dashboard's load, the
//     physical pages that the process tree has resident, each counted once
//     however many of its processes map it (the union of the page frames
//     that /proc/PID/pagemap names; needs root).
// PSS depends on what else runs: pages of a library that other processes
// also map count in part to each, so the same build reads lower on a busy
// machine. The unique figure does not depend on other programs.
// Then the hand-over: with Vostrel desktop running on the dashboard, 20
// second launches with a link, each timed from its start until the running
// window asks the stand-in for the page the link leads to, and until the
// second launch ends; beside it, the same second launch of a GApplication of
// GIO alone (gio_hand_over.cpp), until its end. And `--version`, 20 runs.

#include "bench/hand_over.h"
#include "tests/e2e/harness.h"
#include "tests/standin/standin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <unordered_set>

using namespace vostrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The launcher page's background in the light scheme.
constexpr unsigned long launcher_background = 0xfaf8f5;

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

std::set<int> process_tree(int root)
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
    return members;
}

long pss_kib(int pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

// Adds the page frames that `pid` has resident to `frames`. Mappings
// without any access (the address space JavaScriptCore reserves) hold no
// pages and are skipped.
void add_resident_frames(int pid, std::unordered_set<std::uint64_t>& frames)
{
    auto dir = "/proc/" + std::to_string(pid);
    std::ifstream maps(dir + "/maps");
    int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return;
    auto const page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries(8192);
    std::string line;
    while (std::getline(maps, line)) {
        std::uint64_t start = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 || std::string_view(permissions).starts_with("---"))
            continue;
        for (std::uint64_t address = start; address < end;) {
            auto count = std::min<std::uint64_t>(entries.size(), (end - address) / page);
            auto bytes = pread(pagemap, entries.data(), count * sizeof(std::uint64_t), static_cast<off_t>(address / page * sizeof(std::uint64_t)));
            if (bytes <= 0)
                break;
            auto read = static_cast<std::uint64_t>(bytes) / sizeof(std::uint64_t);
            for (std::uint64_t i = 0; i < read; ++i) {
                // Bit 63: present; bits 0-54: the page frame number.
                if (entries[i] >> 63) {
                    auto frame = entries[i] & ((std::uint64_t(1) << 55) - 1);
                    if (frame)
                        frames.insert(frame);
                }
            }
            address += read * page;
        }
    }
    close(pagemap);
}

// Unique resident memory of the tree under `root`, in MiB.
double unique_resident_mib(int root)
{
    std::unordered_set<std::uint64_t> frames;
    for (int pid : process_tree(root))
        add_resident_frames(pid, frames);
    return static_cast<double>(frames.size()) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Watches the middle of the screen, which a 1200 x 800 window covers
// wherever the window manager puts it on the 1600 x 1000 screen.
class ScreenWatch {
public:
    explicit ScreenWatch(std::string const& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
    }
    ~ScreenWatch()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // Whether most of the middle shows the launcher page's background.
    bool launcher_shown()
    {
        int width = 400, height = 200;
        int x = e2e::Display::width / 2 - width / 2, y = e2e::Display::height / 2 - height / 2;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, width, height, AllPlanes, ZPixmap);
        if (!image)
            return false;
        long matching = 0;
        for (int row = 0; row < height; row += 2) {
            for (int column = 0; column < width; column += 2) {
                if ((XGetPixel(image, column, row) & 0xffffff) == launcher_background)
                    ++matching;
            }
        }
        XDestroyImage(image);
        return matching * 4 * 10 >= static_cast<long>(width) * height * 6;
    }

private:
    ::Display* m_display;
};

// An empty home: no web cache, no window-state file.
std::map<std::string, std::string> clean_home(std::filesystem::path const& home, std::string const& display)
{
    e2e::make_session_home(home);
    return e2e::session_environment(home, display);
}

// A program on the road to one stand-in: how to start it.
struct Program {
    std::string name;
    std::function<std::vector<std::string>(std::string const& base_url, std::filesystem::path const& home)> command;
    bool takes_base_url_from_environment { false };
};

struct Round {
    bool ok { false };
    double first_paint { 0 };
    double dashboard { 0 };
    double peak_pss_mib { 0 };
    double unique_mib { 0 };
};

enum class Watch {
    FirstPaint,
    Dashboard,
};

// One run of `program`: until the launcher page is on screen (FirstPaint),
// or until the dashboard has loaded, sampling memory (Dashboard).
bool run_once(Program const& program, Watch watch, standin::Standin& standin, ScreenWatch& screen, std::filesystem::path const& home,
    std::string const& display, Round& round)
{
    auto environment = clean_home(home, display);
    if (program.takes_base_url_from_environment)
        environment["VOSTREL_E2E_APP_URL"] = standin.base_url();
    auto reports_before = standin.reports().size();
    auto started = Clock::now();
    e2e::Process process(program.command(standin.base_url(), home), environment, home / "log");
    auto deadline = started + 60s;
    auto next_sample = started;
    long peak = 0;
    bool done = false;
    while (Clock::now() < deadline) {
        auto now = Clock::now();
        if (watch == Watch::FirstPaint) {
            if (screen.launcher_shown()) {
                round.first_paint = std::chrono::duration<double>(Clock::now() - started).count();
                done = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (now >= next_sample) {
            long sum = 0;
            for (int pid : process_tree(process.pid()))
                sum += pss_kib(pid);
            peak = std::max(peak, sum);
            next_sample = now + 20ms;
        }
        if (!done) {
            auto reports = standin.reports();
            for (auto i = reports_before; i < reports.size() && !done; ++i) {
                if (reports[i].value("page", "") == "/dashboard") {
                    done = true;
                    round.dashboard = std::chrono::duration<double>(Clock::now() - started).count();
                    // Memory goes on rising while the dashboard paints.
                    deadline = Clock::now() + 1s;
                }
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    if (watch == Watch::Dashboard && done)
        round.unique_mib = unique_resident_mib(process.pid());
    process.stop();
    if (watch == Watch::Dashboard)
        round.peak_pss_mib = peak / 1024.0;
    // Let the processes of this run end before the next one.
    std::this_thread::sleep_for(500ms);
    return done;
}

struct Spread {
    double median { 0 };
    double min { 0 };
    double max { 0 };
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    auto n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.front(), values.back() };
}


std::optional<std::string> find_on_path(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// The launcher page for a browser: the embedded page with the page global
// set in front of its own script, and its icon beside it.
std::filesystem::path browser_launcher(std::filesystem::path const& dir, std::string const& base_url)
{
    std::filesystem::create_directories(dir);
    std::ifstream in(VOSTREL_BENCH_DIST_DIR "/index.html", std::ios::binary);
    std::stringstream html;
    html << in.rdbuf();
    std::string text = html.str();
    auto at = text.find("<head>");
    std::string global = "<script>window.__VOSTREL_APP_URL = \"" + base_url + "\";</script>";
    if (at != std::string::npos)
        text.insert(at + 6, global);
    std::ofstream(dir / "index.html", std::ios::binary) << text;
    std::filesystem::copy_file(VOSTREL_BENCH_DIST_DIR "/icon.png", dir / "icon.png", std::filesystem::copy_options::overwrite_existing);
    return dir / "index.html";
}

void print_row(char const* name, std::vector<Round> const& rounds)
{
    std::vector<double> paint, dashboard, pss, unique;
    for (auto const& r : rounds) {
        paint.push_back(r.first_paint * 1000);
        dashboard.push_back(r.dashboard * 1000);
        pss.push_back(r.peak_pss_mib);
        unique.push_back(r.unique_mib);
    }
    auto p = spread(paint), d = spread(dashboard), m = spread(pss), u = spread(unique);
    std::printf("%-28s %6.0f ms (%4.0f-%4.0f)   %6.0f ms (%4.0f-%4.0f)   %6.1f MiB (%5.1f-%5.1f)   %6.1f MiB (%5.1f-%5.1f)\n", name, p.median,
        p.min, p.max, d.median, d.min, d.max, m.median, m.min, m.max, u.median, u.min, u.max);
}

double median_of(std::vector<Round> const& rounds, double Round::*field)
{
    std::vector<double> values;
    for (auto const& r : rounds)
        values.push_back(r.*field);
    return spread(values).median;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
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
    ScreenWatch screen(display.name());
    if (!screen.ok()) {
        std::cerr << "startup_bench: cannot read the screen of " << display.name() << "\n";
        return 1;
    }
    auto standin = standin::Standin::start({});
    if (!standin) {
        std::cerr << "startup_bench: the stand-in could not listen on 127.0.0.1\n";
        return 1;
    }
    auto base_url = standin->base_url();

    // The launcher page is on screen only as long as the reachability
    // request takes: the first-paint runs go to a stand-in that answers it
    // after 1.5 seconds, the dashboard runs to one that answers at once.
    standin::StandinOptions slow;
    slow.sign_in_delay = 1500ms;
    auto slow_standin = standin::Standin::start(slow);
    if (!slow_standin) {
        std::cerr << "startup_bench: the stand-in could not listen on 127.0.0.1\n";
        return 1;
    }

    std::vector<Program> programs;
    programs.push_back({ "Vostrel desktop", [](std::string const&, std::filesystem::path const&) {
                            return std::vector<std::string> { VOSTREL_BENCH_PROGRAM };
                        },
        true });
    programs.push_back({ "bare WebKitGTK window", [](std::string const& base, std::filesystem::path const&) {
                            return std::vector<std::string> { VOSTREL_BENCH_BARE_WINDOW, VOSTREL_BENCH_DIST_DIR "/index.html", base };
                        },
        false });
    // The same window with compositing off, as the program runs where no GPU
    // renders: what the engine itself takes on this machine.
    programs.push_back({ "bare window, no compositing", [](std::string const& base, std::filesystem::path const&) {
                            return std::vector<std::string> { VOSTREL_BENCH_BARE_WINDOW, "--no-compositing", VOSTREL_BENCH_DIST_DIR "/index.html", base };
                        },
        false });
    if (auto chromium = find_on_path("chromium")) {
        programs.push_back({ "Chromium --app", [chromium = *chromium, work](std::string const& base, std::filesystem::path const& home) {
                                auto launcher = browser_launcher(work / ("launcher-" + std::to_string(std::hash<std::string> {}(base))), base);
                                std::vector<std::string> command { chromium, "--app=file://" + launcher.string(), "--window-size=1200,800",
                                    "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                                    "--disable-component-update", "--disable-sync", "--password-store=basic",
                                    "--user-data-dir=" + (home / "profile").string() };
                                // Chromium will not start as root with its sandbox on; users are not root.
                                if (geteuid() == 0)
                                    command.push_back("--no-sandbox");
                                return command;
                            },
            false });
    } else {
        std::printf("Chromium is not installed: skipped (apt-get install chromium, then run again)\n");
    }

    std::vector<std::vector<Round>> results(programs.size());
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            auto index = (i + k) % programs.size();
            auto const& program = programs[index];
            auto home = work / ("round-" + std::to_string(i) + "-" + std::to_string(index));
            Round round;
            if (!run_once(program, Watch::FirstPaint, *slow_standin, screen, home / "paint", display.name(), round)
                || !run_once(program, Watch::Dashboard, *standin, screen, home / "load", display.name(), round)) {
                std::cerr << "startup_bench: " << program.name << " never showed the launcher page or the dashboard; logs in " << home << "\n";
                return 1;
            }
            results[index].push_back(round);
        }
    }

    std::printf("start-up benchmark: %d interleaved rounds each; median (minimum-maximum)\n", rounds);
    std::printf("%-28s %22s   %22s   %24s   %24s\n", "", "launcher first paint", "dashboard loaded", "peak PSS (process tree)",
        "unique resident (tree)");
    for (std::size_t k = 0; k < programs.size(); ++k)
        print_row(programs[k].name.c_str(), results[k]);
    for (std::size_t k = 1; k < programs.size(); ++k) {
        std::printf("Vostrel desktop / %s: first paint %.2fx, dashboard %.2fx, peak PSS %.2fx, unique resident %.2fx\n", programs[k].name.c_str(),
            median_of(results[0], &Round::first_paint) / median_of(results[k], &Round::first_paint),
            median_of(results[0], &Round::dashboard) / median_of(results[k], &Round::dashboard),
            median_of(results[0], &Round::peak_pss_mib) / median_of(results[k], &Round::peak_pss_mib),
            median_of(results[0], &Round::unique_mib) / median_of(results[k], &Round::unique_mib));
    }

    // The hand-over: a second launch with a link, to the running window's
    // navigation.
    auto home = work / "hand-over";
    auto environment = clean_home(home, display.name());
    environment["VOSTREL_E2E_APP_URL"] = base_url;
    std::string problem;
    auto hand_over = bench::measure_hand_over(VOSTREL_BENCH_PROGRAM, environment, *standin, home, 20, problem);
    if (!hand_over) {
        std::cerr << "startup_bench: the hand-over: " << problem << "\n";
        return 1;
    }
    auto h = spread(hand_over->to_navigation);
    std::printf("hand-over (second launch with a link to the running window's navigation), 20 runs: median %.1f ms, minimum %.1f ms, "
                "worst %.1f ms\n",
        h.median, h.min, h.max);
    auto gio = bench::measure_gio_hand_over(VOSTREL_BENCH_GIO_HAND_OVER, environment, home, 20, problem);
    if (!gio) {
        std::cerr << "startup_bench: the GIO hand-over: " << problem << "\n";
        return 1;
    }
    auto e = spread(hand_over->to_exit), g = spread(*gio);
    std::printf("second launch with a link, to its end, 20 runs: Vostrel desktop median %.1f ms (%.1f-%.1f), GIO-only GApplication "
                "median %.1f ms (%.1f-%.1f): %.2fx\n",
        e.median, e.min, e.max, g.median, g.min, g.max, e.median / g.median);
    std::vector<double> version;
    for (int i = 0; i < 20; ++i) {
        auto milliseconds = bench::milliseconds_to_end({ VOSTREL_BENCH_PROGRAM, "--version" }, environment, home / "version.log");
        if (!milliseconds) {
            std::cerr << "startup_bench: --version failed; log in " << (home / "version.log") << "\n";
            return 1;
        }
        version.push_back(*milliseconds);
    }
    auto v = spread(version);
    std::printf("--version, 20 runs: median %.1f ms (%.1f-%.1f)\n", v.median, v.min, v.max);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
