#include "src/update/install.h"

#include "src/update/administrator.h"
#include "src/update/bundle.h"
#include "src/update/file_descriptor.h"
#include "src/update/remove_tree.h"
#include "src/update/update_record.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace vostrel::update {

namespace fs = std::filesystem;

Error install_error(std::string message)
{
    return { ErrorKind::Install, std::move(message) };
}

Error os_install_error(std::string const& what, fs::path const& path, int error)
{
    return install_error(what + " " + path.string() + ": " + os_error_text(error));
}

Result<void> write_all(int fd, std::span<std::uint8_t const> bytes, fs::path const& target)
{
    auto const* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_install_error("could not write", target, errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

namespace {

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM;
}

// ----------------------------------------------------------------------------
// Installation

struct Status {
    dev_t device;
    std::optional<std::uint64_t> mount_id;
};

std::optional<Status> read_status(fs::path const& path, int flags)
{
    struct statx status {};
    if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    Status result { makedev(status.stx_dev_major, status.stx_dev_minor), std::nullopt };
    if (status.stx_mask & STATX_MNT_ID)
        result.mount_id = status.stx_mnt_id;
    return result;
}

// A rename works only within one mount: a bind mount of the same file
// system (a private /tmp, for one) has the same device but refuses renames
// across it, so the mount is compared too where the kernel reports it.
bool on_same_mount(Status const& a, Status const& b)
{
    if (a.device != b.device)
        return false;
    return !a.mount_id || !b.mount_id || *a.mount_id == *b.mount_id;
}

Result<fs::path> make_temporary_directory(fs::path const& base, std::string_view prefix)
{
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return os_install_error("could not create a temporary directory in", base, errno);
    return fs::path(pattern);
}

int run_and_wait(char const* program, std::vector<std::string> const& arguments, bool search_path)
{
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = search_path ? posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<fs::path> home_directory()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    std::array<char, 4096> buffer {};
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

bool path_exists(fs::path const& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Removes a temporary directory; a failure is added to `failure`'s text,
// so that nothing is left behind unsaid.
void remove_temporary(fs::path const& directory, std::optional<Error>& failure)
{
    if (directory.empty())
        return;
    auto removed = remove_tree(directory);
    if (removed.ok())
        return;
    if (!failure)
        failure = install_error("the temporary directory " + directory.string() + " could not be removed: " + removed.error().message);
    else
        failure->message += "; and the temporary directory " + directory.string() + " could not be removed: " + removed.error().message;
}

// Writes the package to a file descriptor (the copy the update helper is
// handed).
using WritePackage = std::function<Result<void>(int fd, fs::path const& target)>;

// Whether the user may add and remove names in `directory`: else replacing
// the bundle in it takes the administrator at once.
bool may_write_in(fs::path const& directory)
{
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    return !is_permission_error(errno);
}

class Installation {
public:
    Installation(fs::path install_location, ElevationRunner& elevation, AdministratorInputs const& inputs, WritePackage write_package)
        : m_location(std::move(install_location))
        , m_elevation(elevation)
        , m_inputs(inputs)
        , m_write_package(std::move(write_package))
    {
    }

    Result<void> run(std::function<Result<void>(fs::path const&)> const& unpack);

private:
    Result<void> run_update_helper();
    // `old_bundle`: where the replaced bundle now lies.
    Result<void> finish_successfully(fs::path const& old_bundle);
    Error fail_with_rescue(Error failure);
    // Removes both temporary directories; returns `failure`, with what could
    // not be removed added to it.
    std::optional<Error> remove_temporary_directories(std::optional<Error> failure = {});

    fs::path m_location;
    ElevationRunner& m_elevation;
    AdministratorInputs const& m_inputs;
    WritePackage m_write_package;
    fs::path m_unpack;
    fs::path m_backup;
};

Result<void> Installation::run(std::function<Result<void>(fs::path const&)> const& unpack_into)
{
    // 1. The install location's own metadata, without following a link; it
    //    must be a bundle of this program.
    if (!read_status(m_location, AT_SYMLINK_NOFOLLOW))
        return os_install_error("could not read", m_location, errno);
    if (auto bundle = check_bundle(m_location); !bundle.ok())
        return install_error(bundle.error().message);
    // A bundle in a directory the user may not change: the update helper
    // does the whole installation as the administrator.
    if (!may_write_in(m_location.parent_path()))
        return run_update_helper();

    // 2.
    auto base = base_directory_for(m_location);
    if (!base.ok())
        return base.release_error();

    // 3. The backup directory, then the unpack directory.
    auto backup = make_temporary_directory(*base, backup_directory_prefix);
    if (!backup.ok())
        return backup.release_error();
    m_backup = *backup;
    auto unpack = make_temporary_directory(*base, unpack_directory_prefix);
    if (!unpack.ok())
        return *remove_temporary_directories(unpack.release_error());
    m_unpack = *unpack;

    // 4. Unpack; a failure removes what was unpacked. Nothing at the install
    //    location has been touched yet.
    if (auto unpacked = unpack_into(m_unpack); !unpacked.ok())
        return *remove_temporary_directories(unpacked.release_error());

    // 5.
    if (::chmod(m_unpack.c_str(), 0755) != 0)
        return *remove_temporary_directories(os_install_error("could not set the permissions of", m_unpack, errno));

    // 6. Swap both names in one atomic rename.
    if (renameat2(AT_FDCWD, m_unpack.c_str(), AT_FDCWD, m_location.c_str(), RENAME_EXCHANGE) == 0)
        return finish_successfully(m_unpack);
    bool needs_administrator = is_permission_error(errno);

    // 7. Move instead, keeping the old bundle in the backup directory.
    std::optional<Error> failure;
    if (!needs_administrator) {
        auto current_app = m_backup / "current_app";
        if (::rename(m_location.c_str(), current_app.c_str()) != 0) {
            needs_administrator = is_permission_error(errno);
            failure = os_install_error("could not move away", m_location, errno);
        } else if (::rename(m_unpack.c_str(), m_location.c_str()) != 0) {
            needs_administrator = is_permission_error(errno);
            failure = os_install_error("could not move the new app to", m_location, errno);
            (void)::rename(current_app.c_str(), m_location.c_str());
        } else {
            return finish_successfully(current_app);
        }
    }

    // 8. The update helper does it with administrator rights, from the
    //    package itself: nothing unpacked here is used. While the old bundle
    //    is still in place, that is.
    if (needs_administrator && !path_exists(m_backup / "current_app")) {
        if (auto removed = remove_temporary_directories(); removed)
            return std::move(*removed);
        m_unpack.clear();
        m_backup.clear();
        return run_update_helper();
    }

    // 9.
    return fail_with_rescue(std::move(*failure));
}

Result<void> Installation::run_update_helper()
{
    auto helper = m_location / update_helper_name;
    if (::access(helper.c_str(), X_OK) != 0)
        return install_error("installing in " + m_location.string() + " needs administrator rights, and its bundle has no " + std::string(update_helper_name));
    if (m_inputs.signature.empty() || m_inputs.version.empty())
        return install_error("installing in " + m_location.string() + " needs administrator rights, and the update helper needs the signature and the version");
    // The copies the helper reads, with the user's rights, in a directory
    // of the user's own; it copies them again before it believes them.
    std::error_code error;
    auto temporary = fs::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    temporary = fs::absolute(temporary, error).lexically_normal();
    auto request = make_temporary_directory(temporary, request_directory_prefix);
    if (!request.ok())
        return request.release_error();
    auto package = *request / "package.tar.gz";
    auto signature = *request / "package.tar.gz.minisig";
    auto hand_over = [&]() -> Result<void> {
        FileDescriptor out(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid())
            return os_install_error("could not create", package, errno);
        VOSTREL_TRY_VOID(m_write_package(out.get(), package));
        FileDescriptor signature_out(::open(signature.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!signature_out.valid())
            return os_install_error("could not create", signature, errno);
        auto const* text = reinterpret_cast<std::uint8_t const*>(m_inputs.signature.data());
        return write_all(signature_out.get(), { text, m_inputs.signature.size() }, signature);
    };
    Result<void> result = hand_over();
    if (result.ok()) {
        auto outcome = m_elevation.run_as_administrator(helper, update_helper_arguments(package, signature, m_inputs.version));
        switch (outcome.status) {
        case ElevationOutcome::Status::Succeeded:
            result = {};
            break;
        case ElevationOutcome::Status::Failed:
            result = install_error(outcome.message.empty() ? "Failed to move the new app into place" : outcome.message);
            break;
        case ElevationOutcome::Status::Cancelled:
            result = install_error("Failed to move the new app into place");
            break;
        case ElevationOutcome::Status::Unavailable:
            result = Error { ErrorKind::Elevation, "installing in " + m_location.string() + " needs administrator rights, and pkexec is not installed" };
            break;
        }
    }
    bool succeeded = result.ok();
    std::optional<Error> failure;
    if (!succeeded)
        failure = result.release_error();
    remove_temporary(*request, failure);
    // The new bundle is in place on success: a request directory that could
    // not be removed does not undo that.
    if (succeeded || !failure)
        return {};
    return std::move(*failure);
}

Error Installation::fail_with_rescue(Error failure)
{
    auto current_app = m_backup / "current_app";
    std::optional<fs::path> left_at;
    bool retain_backup = false;
    // While "current_app" exists, it holds the old bundle: it is kept even
    // if something else now stands at the install location, so that a
    // failed update never deletes the user's program.
    if (path_exists(current_app)) {
        auto name = previous_version_name(m_location);
        std::vector<fs::path> places { m_location.parent_path() / name };
        if (auto home = home_directory())
            places.push_back(*home / name);
        for (auto const& place : places) {
            if (!path_exists(place) && ::rename(current_app.c_str(), place.c_str()) == 0) {
                left_at = place;
                break;
            }
        }
        if (!left_at) {
            retain_backup = true;
            left_at = current_app;
        }
    }
    if (left_at)
        failure = install_error("failed to install the update and to restore the previous app, which was left at " + left_at->string());
    std::optional<Error> result = std::move(failure);
    remove_temporary(m_unpack, result);
    if (!retain_backup)
        remove_temporary(m_backup, result);
    return std::move(*result);
}

Result<void> Installation::finish_successfully(fs::path const& old_bundle)
{
    if (m_inputs.keep_previous) {
        auto previous = m_location.parent_path() / previous_version_name(m_location);
        (void)remove_tree(previous);
        (void)::rename(old_bundle.c_str(), previous.c_str());
    }
    // 10. A new modification time tells the desktop that the program
    //     changed; the outcome does not matter.
    (void)run_and_wait("touch", { "touch", m_location.string() }, true);
    // The new bundle is in place: a temporary directory that cannot be
    // removed (the old bundle may hold files of another owner) must not make
    // the update task report a failure and skip the restart into it.
    (void)remove_temporary_directories();
    return {};
}

std::optional<Error> Installation::remove_temporary_directories(std::optional<Error> failure)
{
    remove_temporary(m_unpack, failure);
    remove_temporary(m_backup, failure);
    return failure;
}

}

ElevationOutcome PkexecRunner::run_as_administrator(std::filesystem::path const& program, std::vector<std::string> const& arguments)
{
    struct stat status {};
    if (::stat(m_pkexec.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(m_pkexec.c_str(), X_OK) != 0)
        return { ElevationOutcome::Status::Unavailable, {} };
    std::vector<std::string> argv { "pkexec", program.string() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto const& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    // The helper's standard error is read back for its reason, and passed
    // on as it arrives.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return { ElevationOutcome::Status::Failed, "could not start pkexec: " + os_error_text(errno) };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = 0;
    int error = posix_spawn(&pid, m_pkexec.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return { ElevationOutcome::Status::Failed, "could not start pkexec: " + os_error_text(error) };
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        auto got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stderr);
        if (output.size() < 64 * 1024)
            output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return { ElevationOutcome::Status::Cancelled, {} };
    }
    if (!WIFEXITED(wait_status))
        return { ElevationOutcome::Status::Cancelled, {} };
    int code = WEXITSTATUS(wait_status);
    if (code == 0)
        return { ElevationOutcome::Status::Succeeded, {} };
    // pkexec's own: 126, the prompt was dismissed or the rights refused;
    // 127, no authorisation could be had or the program not run.
    if (code == 126 || code == 127)
        return { ElevationOutcome::Status::Cancelled, {} };
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    auto line_start = output.rfind('\n');
    return { ElevationOutcome::Status::Failed, line_start == std::string::npos ? output : output.substr(line_start + 1) };
}

ElevationRunner& pkexec_runner()
{
    static PkexecRunner runner;
    return runner;
}

std::string previous_version_name(std::filesystem::path const& install_location)
{
    auto name = install_location.filename();
    return name.stem().string() + " (previous version)" + name.extension().string();
}

Result<std::filesystem::path> base_directory_for(std::filesystem::path const& install_location)
{
    auto location_status = read_status(install_location, AT_SYMLINK_NOFOLLOW);
    if (!location_status)
        return os_install_error("could not read", install_location, errno);
    std::vector<fs::path> candidates;
    std::error_code error;
    // TMPDIR may name a relative path; the administrator's command runs in
    // another working directory (pkexec starts it in the administrator's
    // home), so the temporary directories are named by absolute paths.
    if (auto temporary = fs::temp_directory_path(error); !error) {
        if (auto absolute = fs::absolute(temporary, error); !error)
            candidates.push_back(absolute.lexically_normal());
    }
    candidates.push_back(install_location.parent_path());
    candidates.push_back("/var/tmp");
    std::optional<Error> unwritable;
    for (auto const& candidate : candidates) {
        auto status = read_status(candidate, 0);
        if (!status || !on_same_mount(*status, *location_status))
            continue;
        if (faccessat(AT_FDCWD, candidate.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
            return candidate;
        if (!unwritable)
            unwritable = os_install_error("could not create a temporary directory in", candidate, errno);
    }
    if (unwritable)
        return std::move(*unwritable);
    return install_error("temp directory is not on the same mount point as the app");
}

Result<void> install_package(PackageFile const& package, std::filesystem::path const& install_location, ElevationRunner& elevation,
    AdministratorInputs const& inputs)
{
    auto write_package = [&](int fd, fs::path const& target) -> Result<void> {
        PackageFile::Reader reader(package);
        for (;;) {
            auto piece = reader.next();
            if (!piece.ok())
                return piece.release_error();
            if (piece->empty())
                return {};
            VOSTREL_TRY_VOID(write_all(fd, *piece, target));
        }
    };
    Installation installation(install_location, elevation, inputs, write_package);
    return installation.run([&](fs::path const& directory) { return unpack_package(package, directory); });
}

Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location, ElevationRunner& elevation,
    AdministratorInputs const& inputs)
{
    auto write_package = [&](int fd, fs::path const& target) { return write_all(fd, package, target); };
    Installation installation(install_location, elevation, inputs, write_package);
    return installation.run([&](fs::path const& directory) { return unpack_package(package, directory); });
}

Result<void> install(UpdateRecord const& record, PackageFile const& package, ElevationRunner& elevation)
{
    return install_package(package, record.install_location, elevation, { record.signature, record.version, true });
}

Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package, ElevationRunner& elevation)
{
    return install_package(package, record.install_location, elevation, { record.signature, record.version, true });
}

}
