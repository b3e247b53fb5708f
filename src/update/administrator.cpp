#include "src/update/administrator.h"

#include "base/encoding/base64.h"
#include "config/config.h"
#include "src/update/bundle.h"
#include "src/update/download.h"
#include "src/update/file_descriptor.h"
#include "src/update/first_start.h"
#include "src/update/install.h"
#include "src/update/package_file.h"
#include "src/update/remove_tree.h"
#include "src/update/settings.h"
#include "src/update/unpack.h"
#include "src/update/verify.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <system_error>

namespace vostrel::update {

namespace {

namespace fs = std::filesystem;

// Opens a file the user named with that user's rights on the file system
// (the file-system user and group), so that root reads nothing for the user
// that the user could not read.
class RequestingUserRights {
public:
    explicit RequestingUserRights(std::optional<uid_t> user)
    {
        if (!user || geteuid() != 0)
            return;
        gid_t group = static_cast<gid_t>(-1);
        std::array<char, 4096> buffer {};
        passwd entry {};
        passwd* found = nullptr;
        std::vector<gid_t> groups;
        if (getpwuid_r(*user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
            group = found->pw_gid;
            int count = 64;
            groups.resize(static_cast<std::size_t>(count));
            if (getgrouplist(found->pw_name, group, groups.data(), &count) < 0) {
                groups.resize(static_cast<std::size_t>(count));
                if (getgrouplist(found->pw_name, group, groups.data(), &count) < 0)
                    count = 0;
            }
            groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        }
        // Root's supplementary groups would count too: the user's own take
        // their place (the helper has one thread). Without a group of its
        // own the user reads with no group's rights: nogroup's, never root's.
        int old_count = getgroups(0, nullptr);
        if (old_count > 0) {
            m_old_groups.resize(static_cast<std::size_t>(old_count));
            if (getgroups(old_count, m_old_groups.data()) != old_count)
                m_old_groups.clear();
        }
        m_groups_changed = setgroups(groups.size(), groups.data()) == 0;
        m_old_group = static_cast<gid_t>(setfsgid(group == static_cast<gid_t>(-1) ? 65534 : group));
        m_old_user = static_cast<uid_t>(setfsuid(*user));
        m_active = true;
    }
    RequestingUserRights(RequestingUserRights const&) = delete;
    RequestingUserRights& operator=(RequestingUserRights const&) = delete;
    ~RequestingUserRights()
    {
        if (!m_active)
            return;
        setfsuid(m_old_user);
        setfsgid(m_old_group);
        if (m_groups_changed)
            (void)setgroups(m_old_groups.size(), m_old_groups.data());
    }

private:
    bool m_active { false };
    bool m_groups_changed { false };
    std::vector<gid_t> m_old_groups;
    uid_t m_old_user { 0 };
    gid_t m_old_group { 0 };
};

Result<FileDescriptor> open_as_user(fs::path const& path, std::optional<uid_t> user)
{
    RequestingUserRights rights(user);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return install_error("could not read " + path.string() + ": " + os_error_text(errno));
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return install_error("could not read " + path.string() + ": " + os_error_text(errno));
    if (!S_ISREG(status.st_mode))
        return install_error("could not read " + path.string() + ": " + os_error_text(EINVAL));
    return fd;
}

// Reads `source` (the user's file `named`) to its end, handing each piece
// to `take`, which may refuse it.
Result<void> read_to_end(int source, fs::path const& named, std::function<Result<void>(char const*, std::size_t)> const& take)
{
    std::array<char, 64 * 1024> buffer {};
    for (;;) {
        auto got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return install_error("could not read " + named.string() + ": " + os_error_text(errno));
        }
        if (got == 0)
            return {};
        VOSTREL_TRY_VOID(take(buffer.data(), static_cast<std::size_t>(got)));
    }
}

// Copies the user's package into `target`, a new file in root's directory.
// What the user changes in the original from now on changes nothing here.
Result<void> copy_package(int source, fs::path const& named, fs::path const& target)
{
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid())
        return os_install_error("could not create", target, errno);
    std::uint64_t copied = 0;
    VOSTREL_TRY_VOID(read_to_end(source, named, [&](char const* data, std::size_t size) -> Result<void> {
        copied += size;
        if (copied > default_package_size_limit)
            return install_error("the update package is larger than " + describe_size(default_package_size_limit));
        return write_all(out.get(), { reinterpret_cast<std::uint8_t const*>(data), size }, target);
    }));
    if (fsync(out.get()) != 0)
        return os_install_error("could not write", target, errno);
    return {};
}

Result<std::string> read_signature(int source, fs::path const& named)
{
    std::string text;
    VOSTREL_TRY_VOID(read_to_end(source, named, [&](char const* data, std::size_t size) -> Result<void> {
        text.append(data, size);
        if (text.size() > signature_file_size_limit)
            return install_error("the signature file " + named.string() + " is larger than 64 KiB");
        return {};
    }));
    // The minisign file itself, or its Base64 text as the manifest carries
    // it.
    if (text.starts_with("untrusted comment:"))
        return encoding::encode_base64(std::string_view(text));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Gives every entry of the unpacked tree (root's own directory, which no one
// else can enter) the owner and group of the bundle it replaces.
Result<void> give_tree_to(fs::path const& root, uid_t owner, gid_t group)
{
    if (lchown(root.c_str(), owner, group) != 0)
        return os_install_error("could not change the owner of", root, errno);
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (lchown(it->path().c_str(), owner, group) != 0)
            return os_install_error("could not change the owner of", it->path(), errno);
    }
    if (error)
        return install_error("could not read the unpacked tree " + root.string() + ": " + error.message());
    return {};
}

class AdministratorInstallation {
public:
    explicit AdministratorInstallation(AdministratorInstall const& request)
        : m_request(request)
    {
    }
    ~AdministratorInstallation()
    {
        if (!m_directory.empty())
            (void)remove_tree(m_directory);
    }
    AdministratorInstallation(AdministratorInstallation const&) = delete;
    AdministratorInstallation& operator=(AdministratorInstallation const&) = delete;

    Result<void> run();

private:
    void keep_previous(fs::path const& old_bundle);

    AdministratorInstall const& m_request;
    fs::path m_directory;
};

Result<void> AdministratorInstallation::run()
{
    auto const& location = m_request.install_location;
    struct stat location_status {};
    if (lstat(location.c_str(), &location_status) != 0)
        return os_install_error("could not read", location, errno);
    if (!S_ISDIR(location_status.st_mode))
        return install_error("the install location " + location.string() + " is not a Vostrel bundle " + missing_marker_reason());
    if (auto bundle = check_bundle(location); !bundle.ok())
        return install_error(bundle.error().message);

    // The files the user named are opened with the user's rights before
    // anything is made.
    auto package_source = open_as_user(m_request.package, m_request.requesting_user);
    if (!package_source.ok())
        return package_source.release_error();
    auto signature_source = open_as_user(m_request.signature, m_request.requesting_user);
    if (!signature_source.ok())
        return signature_source.release_error();
    auto signature = read_signature(signature_source->get(), m_request.signature);
    if (!signature.ok())
        return signature.release_error();

    // A directory of our own beside the bundle, on its file system, that
    // only its owner may enter (mkdtemp makes it 0700).
    std::string pattern = (location.parent_path() / (std::string(administrator_directory_prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return os_install_error("could not create a temporary directory in", location.parent_path(), errno);
    m_directory = pattern;
    auto package_copy = m_directory / "package.tar.gz";
    VOSTREL_TRY_VOID(copy_package(package_source->get(), m_request.package, package_copy));

    // Verified as copied, with the key built into this program.
    auto package = PackageFile::open(package_copy);
    if (!package.ok())
        return package.release_error();
    SignatureCheck check {
        .signature = *signature,
        .public_key = m_request.public_key,
        .announced_version = m_request.version,
        .signed_version = m_request.require_signed_version ? SignedVersionRule::Required : SignedVersionRule::Optional,
    };
    VOSTREL_TRY_VOID(verify_package(*package, check));

    auto unpacked = m_directory / "bundle";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return os_install_error("could not create", unpacked, errno);
    VOSTREL_TRY_VOID(unpack_package(*package, unpacked));
    VOSTREL_TRY_VOID(give_tree_to(unpacked, location_status.st_uid, location_status.st_gid));
    if (::chmod(unpacked.c_str(), 0755) != 0)
        return os_install_error("could not set the permissions of", unpacked, errno);
    // A new modification time tells the desktop that the program changed.
    (void)utimensat(AT_FDCWD, unpacked.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);

    // The swap: both names in one atomic rename.
    if (renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, location.c_str(), RENAME_EXCHANGE) == 0) {
        keep_previous(unpacked);
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS)
        return os_install_error("could not move the new app to", location, errno);
    // A file system that cannot swap: the old bundle is moved aside first,
    // and back if the new one cannot follow.
    auto old_bundle = m_directory / "previous";
    if (::rename(location.c_str(), old_bundle.c_str()) != 0)
        return os_install_error("could not move away", location, errno);
    if (::rename(unpacked.c_str(), location.c_str()) != 0) {
        int error = errno;
        if (::rename(old_bundle.c_str(), location.c_str()) != 0)
            return install_error("failed to install the update and to restore the previous app, which was left at " + old_bundle.string());
        return os_install_error("could not move the new app to", location, error);
    }
    keep_previous(old_bundle);
    return {};
}

// The bundle just replaced takes the previous-version name beside the new
// one; an earlier update's previous bundle goes. Failing that, it goes: the
// new bundle is in place.
void AdministratorInstallation::keep_previous(fs::path const& old_bundle)
{
    auto previous = m_request.install_location.parent_path() / previous_version_name(m_request.install_location);
    (void)remove_tree(previous);
    if (::rename(old_bundle.c_str(), previous.c_str()) != 0)
        (void)remove_tree(old_bundle);
}

std::optional<uid_t> requesting_user_from_environment()
{
    char const* text = std::getenv("PKEXEC_UID");
    if (!text || !*text)
        return std::nullopt;
    std::string_view view(text);
    uid_t user = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), user);
    if (error != std::errc {} || end != view.data() + view.size())
        return std::nullopt;
    return user;
}

}

Result<void> install_as_administrator(AdministratorInstall const& request)
{
    AdministratorInstallation installation(request);
    return installation.run();
}

std::vector<std::string> update_helper_arguments(std::filesystem::path const& package, std::filesystem::path const& signature,
    std::string const& version)
{
    return { "install", package.string(), signature.string(), version };
}

int update_helper_main(int argc, char** argv)
{
    std::string_view subcommand = argc > 1 ? argv[1] : "";
    // The watcher runs as the user who updated, never through pkexec: it
    // starts the program.
    if (subcommand == "watch" && !std::getenv("PKEXEC_UID"))
        return run_first_start_watch({ argv + 2, argv + argc });
    if (subcommand == "undo" && argc == 2) {
        auto executable = running_executable_path();
        if (!executable.ok()) {
            std::fprintf(stderr, "%s\n", executable.error().message.c_str());
            return 1;
        }
        return run_put_previous_back(executable->parent_path());
    }
    if (argc != 5 || subcommand != "install") {
        std::fputs("usage: vostrel-update-helper install PACKAGE SIGNATURE VERSION\n"
                   "       vostrel-update-helper undo\n"
                   "       vostrel-update-helper watch LOCATION PREVIOUS NEW STATE_DIR LIMIT_MS -- PROGRAM [ARGUMENTS...]\n",
            stderr);
        return 2;
    }
    // Files and directories are made with the modes asked for, whatever
    // umask the caller left.
    umask(022);
    auto executable = running_executable_path();
    if (!executable.ok()) {
        std::fprintf(stderr, "%s\n", executable.error().message.c_str());
        return 1;
    }
    AdministratorInstall request {
        .install_location = executable->parent_path(),
        .package = argv[2],
        .signature = argv[3],
        .version = argv[4],
        .requesting_user = requesting_user_from_environment(),
        .public_key = std::string(config::update_public_key),
        .require_signed_version = config::update_require_signed_version,
    };
    auto installed = install_as_administrator(request);
    if (!installed.ok()) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 1;
    }
    return 0;
}

}
