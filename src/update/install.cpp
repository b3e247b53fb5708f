#include "src/update/install.h"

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

namespace {

namespace fs = std::filesystem;

Error install_error(std::string message)
{
    return { ErrorKind::Install, std::move(message) };
}

Error os_install_error(std::string const& what, fs::path const& path, int error)
{
    return install_error(what + " " + path.string() + ": " + os_error_text(error));
}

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

std::string shell_quote(std::string const& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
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

class PkexecRunner final : public ElevationRunner {
public:
    bool run_as_administrator(std::string const& command) override
    {
        return run_and_wait("/usr/bin/pkexec", { "pkexec", "/bin/sh", "-c", command }, false) == 0;
    }
};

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

class Installation {
public:
    Installation(fs::path install_location, ElevationRunner& elevation)
        : m_location(std::move(install_location))
        , m_elevation(elevation)
    {
    }

    Result<void> run(std::function<Result<void>(fs::path const&)> const& unpack);

private:
    Result<void> finish_successfully();
    Error fail_with_rescue(Error failure);
    // Removes both temporary directories; returns `failure`, with what could
    // not be removed added to it.
    std::optional<Error> remove_temporary_directories(std::optional<Error> failure = {});

    fs::path m_location;
    ElevationRunner& m_elevation;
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
        return finish_successfully();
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
            return finish_successfully();
        }
    }

    // 8. The same move with administrator rights; the new tree takes the
    //    owner of the old one.
    if (needs_administrator) {
        if (m_elevation.run_as_administrator(administrator_command(m_location, m_unpack, m_backup)))
            return finish_successfully();
        failure = install_error("Failed to move the new app into place");
    }

    // 9.
    return fail_with_rescue(std::move(*failure));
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

Result<void> Installation::finish_successfully()
{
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

std::string administrator_command(std::filesystem::path const& install_location, std::filesystem::path const& unpack, std::filesystem::path const& backup)
{
    auto location = shell_quote(install_location.string());
    auto current_app = shell_quote((backup / "current_app").string());
    auto backup_directory = shell_quote(backup.string());
    auto unpacked = shell_quote(unpack.string());
    // Root's rm removes the new tree on failure: once it belongs to the old
    // bundle's owner, the user could not.
    auto give_up = "{ /bin/rm -rf -- " + unpacked + "; exit 1; }";
    return "/bin/chown -R --no-dereference --reference=" + location + " -- " + unpacked + " || " + give_up + "; "
        + "/bin/mv -f -T -- " + location + " " + current_app + " || " + give_up + "; "
        + "if /bin/mv -f -T -- " + unpacked + " " + location + "; then /bin/rm -rf -- " + backup_directory + "; exit 0; fi; "
        + "/bin/mv -f -T -- " + current_app + " " + location + "; /bin/rm -rf -- " + unpacked + "; exit 1";
}

Result<void> install_package(PackageFile const& package, std::filesystem::path const& install_location, ElevationRunner& elevation)
{
    Installation installation(install_location, elevation);
    return installation.run([&](fs::path const& directory) { return unpack_package(package, directory); });
}

Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location, ElevationRunner& elevation)
{
    Installation installation(install_location, elevation);
    return installation.run([&](fs::path const& directory) { return unpack_package(package, directory); });
}

Result<void> install(UpdateRecord const& record, PackageFile const& package, ElevationRunner& elevation)
{
    return install_package(package, record.install_location, elevation);
}

Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package, ElevationRunner& elevation)
{
    return install_package(package, record.install_location, elevation);
}

}
