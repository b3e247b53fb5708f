#include "src/update/first_start.h"

#include "src/update/administrator.h"
#include "src/update/bundle.h"
#include "src/update/file_descriptor.h"
#include "src/update/install.h"
#include "src/update/remove_tree.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vostrel::update {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view previous_suffix = " (previous version)";

fs::path pending_record(fs::path const& state_directory) { return state_directory / "update-pending"; }
fs::path failed_list(fs::path const& state_directory) { return state_directory / "failed-versions"; }

std::optional<std::string> read_small_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer {};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > 64 * 1024)
            return std::nullopt;
    }
    return text;
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

Result<void> make_state_directory(fs::path const& state_directory)
{
    std::error_code error;
    fs::create_directories(state_directory, error);
    if (error)
        return Error { ErrorKind::Install, "could not create " + state_directory.string() + ": " + error.message() };
    return {};
}

// Written whole under another name and renamed, so that a reader never sees
// half of it.
Result<void> write_file_atomically(fs::path const& path, std::string const& text)
{
    auto temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return Error { ErrorKind::Install, "could not write " + temporary };
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return Error { ErrorKind::Install, "could not write " + path.string() + ": " + os_error_text(errno) };
    return {};
}

bool may_change(fs::path const& directory)
{
    return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The previous bundle must belong to whoever owns the bundle it goes back
// over: one that someone else put beside a root-owned bundle (in a sticky
// directory, say) is not ours to swap in, nor its helper ours to run.
Result<void> check_same_owner(fs::path const& previous, fs::path const& install_location)
{
    struct stat previous_status {};
    struct stat location_status {};
    if (lstat(previous.c_str(), &previous_status) != 0 || lstat(install_location.c_str(), &location_status) != 0)
        return Error { ErrorKind::Install, "could not read " + previous.string() + ": " + os_error_text(errno) };
    if (!S_ISDIR(previous_status.st_mode) || previous_status.st_uid != location_status.st_uid)
        return Error { ErrorKind::Install, previous.string() + " does not belong to the owner of " + install_location.string() };
    return {};
}

Result<void> put_previous_back(fs::path const& install_location)
{
    auto previous = previous_bundle_path(install_location);
    if (auto bundle = check_bundle(previous); !bundle.ok())
        return bundle.release_error();
    VOSTREL_TRY_VOID(check_same_owner(previous, install_location));
    if (may_change(install_location.parent_path())) {
        if (renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, install_location.c_str(), RENAME_EXCHANGE) != 0)
            return Error { ErrorKind::Install, "could not swap " + previous.string() + " back: " + os_error_text(errno) };
        (void)remove_tree(previous);
        return {};
    }
    // The previous bundle's own helper, which ran before.
    auto outcome = pkexec_runner().run_as_administrator(previous / update_helper_name, { "undo" });
    switch (outcome.status) {
    case ElevationOutcome::Status::Succeeded:
        return {};
    case ElevationOutcome::Status::Failed:
        return Error { ErrorKind::Install, outcome.message };
    case ElevationOutcome::Status::Cancelled:
        return Error { ErrorKind::Install, "the administrator's permission was not given" };
    case ElevationOutcome::Status::Unavailable:
        return Error { ErrorKind::Elevation, "putting it back in " + install_location.string() + " needs administrator rights, and pkexec is not installed" };
    }
    return {};
}

// The null-ended argument vector of `command`, for posix_spawn; it points
// into `command`, which must outlive it.
std::vector<char*> argument_vector(std::vector<std::string> const& command)
{
    std::vector<char*> argv;
    for (auto const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

pid_t start_program(std::vector<std::string> const& command)
{
    auto argv = argument_vector(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

void write_line(std::string const& line)
{
    auto text = line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}

fs::path update_state_directory()
{
    if (char const* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return fs::path(state) / "com.vostrel.desktop";
    fs::path home;
    if (char const* variable = std::getenv("HOME"); variable && *variable)
        home = variable;
    else {
        std::array<char, 4096> buffer {};
        passwd entry {};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    return home / ".local" / "state" / "com.vostrel.desktop";
}

std::vector<std::string> failed_versions(fs::path const& state_directory)
{
    auto text = read_small_file(failed_list(state_directory));
    return text ? lines_of(*text) : std::vector<std::string> {};
}

bool has_failed_here(fs::path const& state_directory, std::string const& version)
{
    for (auto const& failed : failed_versions(state_directory)) {
        if (failed == version)
            return true;
    }
    return false;
}

Result<void> add_failed_version(fs::path const& state_directory, std::string const& version)
{
    if (has_failed_here(state_directory, version))
        return {};
    VOSTREL_TRY_VOID(make_state_directory(state_directory));
    std::string text;
    for (auto const& failed : failed_versions(state_directory))
        text += failed + "\n";
    text += version + "\n";
    return write_file_atomically(failed_list(state_directory), text);
}

fs::path previous_bundle_path(fs::path const& install_location)
{
    return install_location.parent_path() / previous_version_name(install_location);
}

void confirm_first_start(fs::path const& state_directory, std::string const& version, fs::path const& install_location)
{
    auto text = read_small_file(pending_record(state_directory));
    if (!text)
        return;
    auto lines = lines_of(*text);
    if (lines.size() != 2 || lines[0] != version || fs::path(lines[1]) != install_location)
        return;
    // First the record, which the watcher waits for; then the previous
    // bundle, which is no longer needed.
    ::unlink(pending_record(state_directory).c_str());
    if (may_change(install_location.parent_path()))
        (void)remove_tree(previous_bundle_path(install_location));
}

std::vector<std::string> watch_arguments(FirstStartWatch const& watch)
{
    std::vector<std::string> arguments { "watch", watch.install_location.string(), watch.previous_version, watch.new_version,
        watch.state_directory.string(), std::to_string(watch.limit.count()), "--" };
    arguments.insert(arguments.end(), watch.command.begin(), watch.command.end());
    return arguments;
}

Result<void> start_first_start_watcher(fs::path const& helper, FirstStartWatch const& watch)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Error { ErrorKind::Install, "could not start the watcher: " + os_error_text(errno) };
    std::vector<std::string> command { helper.string() };
    auto arguments = watch_arguments(watch);
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto argv = argument_vector(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (error != 0) {
        ::close(fds[1]);
        return Error { ErrorKind::Install, "could not start the watcher: " + os_error_text(error) };
    }
    // fds[1] stays open until this process ends: the watcher reads its end
    // of the pipe to know when that is. The watcher is not waited for.
    return {};
}

int run_first_start_watch(std::vector<std::string> const& arguments)
{
    if (arguments.size() < 7 || arguments[5] != "--") {
        std::fputs("usage: vostrel-update-helper watch LOCATION PREVIOUS NEW STATE_DIR LIMIT_MS -- PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    FirstStartWatch watch {
        .install_location = arguments[0],
        .previous_version = arguments[1],
        .new_version = arguments[2],
        .state_directory = arguments[3],
        .command = { arguments.begin() + 6, arguments.end() },
        .limit = std::chrono::milliseconds(std::strtoll(arguments[4].c_str(), nullptr, 10)),
    };
    // The old program holds the other end: end of file once it has ended
    // and given up its single-instance claim.
    std::array<char, 256> buffer {};
    for (;;) {
        auto got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }

    if (make_state_directory(watch.state_directory).ok())
        (void)write_file_atomically(pending_record(watch.state_directory), watch.new_version + "\n" + watch.install_location.string() + "\n");
    pid_t child = start_program(watch.command);
    auto proved = [&] {
        struct stat status {};
        return lstat(pending_record(watch.state_directory).c_str(), &status) != 0;
    };
    auto deadline = std::chrono::steady_clock::now() + watch.limit;
    bool ended = child < 0;
    while (!ended) {
        if (proved())
            return 0;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (proved())
        return 0;

    // Undo: the version is not offered here again, the previous bundle goes
    // back, and the previous version starts in its place.
    ::unlink(pending_record(watch.state_directory).c_str());
    (void)add_failed_version(watch.state_directory, watch.new_version);
    auto back = put_previous_back(watch.install_location);
    if (!back.ok()) {
        write_line("update failed: Vostrel " + watch.new_version + " did not start, and Vostrel " + watch.previous_version
            + " could not be put back: " + back.error().message);
        return 1;
    }
    write_line("update failed: Vostrel " + watch.new_version + " did not start; Vostrel " + watch.previous_version + " was put back");
    std::vector<char*> argv;
    for (auto const& argument : watch.command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    execv(argv[0], argv.data());
    write_line("could not start Vostrel " + watch.previous_version + ": " + os_error_text(errno));
    return 1;
}

int run_put_previous_back(fs::path const& helper_directory)
{
    auto name = helper_directory.filename().string();
    if (!name.ends_with(previous_suffix)) {
        std::fprintf(stderr, "%s is not a previous version's bundle\n", helper_directory.c_str());
        return 1;
    }
    auto location = helper_directory.parent_path() / name.substr(0, name.size() - previous_suffix.size());
    if (previous_bundle_path(location) != helper_directory) {
        std::fprintf(stderr, "%s is not a previous version's bundle\n", helper_directory.c_str());
        return 1;
    }
    for (auto const& bundle : { location, helper_directory }) {
        if (auto checked = check_bundle(bundle); !checked.ok()) {
            std::fprintf(stderr, "%s\n", checked.error().message.c_str());
            return 1;
        }
    }
    if (auto owner = check_same_owner(helper_directory, location); !owner.ok()) {
        std::fprintf(stderr, "%s\n", owner.error().message.c_str());
        return 1;
    }
    if (renameat2(AT_FDCWD, helper_directory.c_str(), AT_FDCWD, location.c_str(), RENAME_EXCHANGE) != 0) {
        std::fprintf(stderr, "could not swap %s back: %s\n", helper_directory.c_str(), os_error_text(errno).c_str());
        return 1;
    }
    // The version that failed is no longer needed.
    (void)remove_tree(helper_directory);
    return 0;
}

}
