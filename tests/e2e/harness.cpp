#include "tests/e2e/harness.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vostrel::e2e {

namespace {

// fork + exec with the environment changed by `environment`; standard
// output and error to `log` (or /dev/null); `keep_fd` stays open in the
// child (for -displayfd). Returns the child's process id, or -1.
int spawn(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment, std::string const& log, int keep_fd = -1)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> env_texts;
    for (auto const& [name, value] : merged)
        env_texts.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    for (auto& text : env_texts)
        env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args)
        arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int pid = fork();
    if (pid == 0) {
        // Its own process group, so that nothing a child starts is left
        // behind by accident when the test ends it.
        setpgid(0, 0);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (keep_fd >= 0)
            fcntl(keep_fd, F_SETFD, 0);
        execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    if (out >= 0)
        close(out);
    return pid;
}

std::optional<int> wait_pid(int pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        int done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}

CommandResult run_command(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment, std::chrono::milliseconds timeout)
{
    char log_template[] = "/tmp/vostrel-e2e-command-XXXXXX";
    int fd = mkstemp(log_template);
    if (fd >= 0)
        close(fd);
    CommandResult result;
    int pid = spawn(argv, environment, log_template);
    if (pid > 0) {
        auto status = wait_pid(pid, timeout);
        if (!status) {
            kill(pid, SIGKILL);
            status = wait_pid(pid, 5s);
        }
        result.status = status.value_or(-1);
    }
    result.output = read_file(log_template);
    std::filesystem::remove(log_template);
    return result;
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> environment, std::filesystem::path log)
    : m_log(std::move(log))
{
    m_pid = spawn(argv, environment, m_log.string());
}

Process::~Process()
{
    stop();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    if (m_status || m_pid <= 0)
        return m_status;
    m_status = wait_pid(m_pid, timeout);
    return m_status;
}

void Process::stop(std::chrono::milliseconds grace)
{
    if (m_pid <= 0 || m_status)
        return;
    kill(m_pid, SIGTERM);
    if (!wait(grace)) {
        kill(m_pid, SIGKILL);
        wait(5s);
    }
}

std::string Process::log_text() const
{
    return read_file(m_log);
}

Display::Display(std::filesystem::path work_dir)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        m_problem = "pipe failed";
        return;
    }
    // Xvfb writes the display number it chose to the descriptor and a line
    // feed once it accepts connections.
    auto geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int pid = spawn({ "Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset" },
        {}, (work_dir / "xvfb.log").string(), pipe_fds[1]);
    close(pipe_fds[1]);
    if (pid <= 0) {
        close(pipe_fds[0]);
        m_problem = "cannot start Xvfb";
        return;
    }
    std::string number;
    pollfd waiting { pipe_fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&waiting, 1, 200) > 0) {
            char c = 0;
            ssize_t got = read(pipe_fds[0], &c, 1);
            if (got <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(pipe_fds[0]);
    m_xvfb_pid = pid;
    if (number.empty()) {
        m_problem = "Xvfb gave no display number: " + read_file(work_dir / "xvfb.log");
        return;
    }
    m_name = ":" + number;
    m_window_manager = std::make_unique<Process>(std::vector<std::string> { "openbox", "--sm-disable" },
        std::map<std::string, std::string> { { "DISPLAY", m_name } }, work_dir / "openbox.log");
    // The window manager is up when it has claimed the screen.
    for (int i = 0; i < 100; ++i) {
        auto check = run_command({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, { { "DISPLAY", m_name } });
        if (check.status == 0 && check.output.find("window id") != std::string::npos) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
    m_problem = "openbox did not start: " + read_file(work_dir / "openbox.log");
}

Display::~Display()
{
    m_window_manager.reset();
    if (m_xvfb_pid > 0) {
        kill(m_xvfb_pid, SIGTERM);
        if (!wait_pid(m_xvfb_pid, 5s)) {
            kill(m_xvfb_pid, SIGKILL);
            wait_pid(m_xvfb_pid, 5s);
        }
    }
}

std::optional<Image> screenshot(std::string const& display, std::filesystem::path const& path)
{
    auto taken = run_command({ "import", "-window", "root", path.string() }, { { "DISPLAY", display } });
    if (taken.status != 0)
        return std::nullopt;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Image result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return result;
}

std::optional<Box> find_colour(Image const& image, unsigned rgb, int tolerance, int min_pixels)
{
    int want[3] = { static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff) };
    auto const count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<char> matches(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char const* pixel = &image.rgba[i * 4];
        bool match = true;
        for (int c = 0; c < 3 && match; ++c)
            match = std::abs(pixel[c] - want[c]) <= tolerance;
        matches[i] = match;
    }
    // The largest 4-connected patch: a button, not a logo of the same
    // colour elsewhere on the screen.
    std::optional<Box> best;
    int best_size = 0;
    std::vector<std::size_t> stack;
    for (std::size_t seed = 0; seed < count; ++seed) {
        if (matches[seed] != 1)
            continue;
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, size = 0;
        stack.push_back(seed);
        matches[seed] = 2;
        while (!stack.empty()) {
            auto at = stack.back();
            stack.pop_back();
            int x = static_cast<int>(at % image.width), y = static_cast<int>(at / image.width);
            ++size;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            auto visit = [&](int nx, int ny) {
                if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height)
                    return;
                auto next = static_cast<std::size_t>(ny) * image.width + nx;
                if (matches[next] == 1) {
                    matches[next] = 2;
                    stack.push_back(next);
                }
            };
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        if (size > best_size) {
            best_size = size;
            best = Box { left, top, right - left + 1, bottom - top + 1 };
        }
    }
    if (best_size < min_pixels)
        return std::nullopt;
    return best;
}

std::optional<std::string> find_window(std::string const& display, std::string const& title, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        auto found = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }, { { "DISPLAY", display } });
        std::istringstream lines(found.output);
        std::string line;
        if (found.status == 0 && std::getline(lines, line) && !line.empty())
            return line;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<WindowGeometry> window_geometry(std::string const& display, std::string const& window)
{
    auto info = run_command({ "xwininfo", "-id", window }, { { "DISPLAY", display } });
    if (info.status != 0)
        return std::nullopt;
    WindowGeometry geometry;
    auto field = [&](std::string const& name, int& into) {
        auto at = info.output.find(name);
        if (at == std::string::npos)
            return false;
        into = std::atoi(info.output.c_str() + at + name.size());
        return true;
    };
    if (field("Absolute upper-left X:", geometry.x) && field("Absolute upper-left Y:", geometry.y) && field("Width:", geometry.width)
        && field("Height:", geometry.height))
        return geometry;
    return std::nullopt;
}

std::string normal_hints(std::string const& display, std::string const& window)
{
    return run_command({ "xprop", "-id", window, "WM_NORMAL_HINTS" }, { { "DISPLAY", display } }).output;
}

std::vector<std::string> client_stacking(std::string const& display)
{
    auto listed = run_command({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" }, { { "DISPLAY", display } });
    std::vector<std::string> ids;
    auto at = listed.output.find('#');
    std::istringstream words(at == std::string::npos ? "" : listed.output.substr(at + 1));
    for (std::string word; words >> word;) {
        if (word.back() == ',')
            word.pop_back();
        ids.push_back(std::to_string(std::stoul(word, nullptr, 16)));
    }
    return ids;
}

bool stacked_below(std::string const& display, std::string const& window, std::string const& other)
{
    auto order = client_stacking(display);
    auto a = std::find(order.begin(), order.end(), window);
    auto b = std::find(order.begin(), order.end(), other);
    return a != order.end() && b != order.end() && a < b;
}

bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

std::size_t count_of(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool wait_for_output(Process const& process, std::string const& part, std::size_t count, std::chrono::milliseconds timeout)
{
    return wait_until([&] { return count_of(process.log_text(), part) >= count; }, timeout);
}

std::optional<std::string> wait_for_first_line(std::filesystem::path const& path, std::chrono::milliseconds timeout)
{
    std::string line;
    auto found = wait_until(
        [&] {
            std::ifstream in(path);
            return std::getline(in, line) && !line.empty();
        },
        timeout, 100ms);
    if (!found)
        return std::nullopt;
    return line;
}

std::filesystem::path runtime_folder(std::filesystem::path const& home)
{
    // Beside the home, with a short name: WebKit's sandbox makes Unix
    // sockets in the runtime folder, whose paths have at most 107 bytes,
    // and a home named after its test is too deep for them.
    char name[32];
    std::snprintf(name, sizeof name, "run-%016zx", std::hash<std::string> {}(home.filename().string()));
    return home.parent_path() / name;
}

void make_session_home(std::filesystem::path const& home)
{
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime_folder(home));
    std::filesystem::permissions(runtime_folder(home), std::filesystem::perms::owner_all);
}

std::map<std::string, std::string> session_environment(std::filesystem::path const& home, std::string const& display)
{
    return {
        { "DISPLAY", display },
        { "HOME", home.string() },
        { "XDG_CONFIG_HOME", (home / "config").string() },
        { "XDG_DATA_HOME", (home / "data").string() },
        { "XDG_CACHE_HOME", (home / "cache").string() },
        { "XDG_RUNTIME_DIR", runtime_folder(home).string() },
        { "WAYLAND_DISPLAY", "" },
        { "GDK_BACKEND", "x11" },
    };
}

std::filesystem::path artifact_dir()
{
    char const* build = std::getenv("VOSTREL_BUILD_DIR");
    std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// The parent of every process in /proc.
static std::map<int, int> parents()
{
    std::map<int, int> result;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        result[std::stoi(name)] = parent;
    }
    return result;
}

static std::string process_name(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<int> web_processes(int root)
{
    auto all = parents();
    std::vector<int> found;
    std::set<int> family { root };
    // Process ids grow, but wrap: repeat until no new descendant is found.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto const& [pid, parent] : all) {
            if (family.contains(parent) && family.insert(pid).second)
                grew = true;
        }
    }
    for (int pid : family) {
        // The kernel keeps 15 characters of the name.
        if (pid != root && process_name(pid) == "WebKitWebProces")
            found.push_back(pid);
    }
    return found;
}

}
