#include "src/update/install.h"

#include "src/update/update_record.h"

#include <archive.h>
#include <archive_entry.h>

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

constexpr std::size_t read_buffer_size = 32 * 1024;

std::string os_error_text(int error)
{
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

Error install_error(std::string message)
{
    return { ErrorKind::Install, std::move(message) };
}

Error os_install_error(std::string const& what, fs::path const& path, int error)
{
    return install_error(what + " " + path.string() + ": " + os_error_text(error));
}

Error unpack_error(std::string message)
{
    return { ErrorKind::Unpack, std::move(message) };
}

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM;
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd { -1 };
};

// ----------------------------------------------------------------------------
// Unpacking

using Components = std::vector<std::string>;

std::string join(Components const& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        if (i > 0)
            path += '/';
        path += components[i];
    }
    return path;
}

std::string join(Components const& components)
{
    return join(components, components.size());
}

// Splits an archive path at "/"; empty and "." components say nothing and
// are left out.
Components split_path(std::string_view path)
{
    Components components;
    while (!path.empty()) {
        auto end = path.find('/');
        auto component = path.substr(0, end);
        if (!component.empty() && component != ".")
            components.emplace_back(component);
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return components;
}

struct DirectoryFixup {
    Components path;
    mode_t mode;
    timespec mtime;
};

struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

struct MemorySource {
    std::span<std::uint8_t const> package;
    std::size_t offset { 0 };
};

// Hands libarchive the in-memory package in 32 KiB pieces, so that
// decompression and unpacking run as a stream.
la_ssize_t read_piece(archive*, void* client_data, void const** buffer)
{
    auto* source = static_cast<MemorySource*>(client_data);
    auto size = std::min(read_buffer_size, source->package.size() - source->offset);
    *buffer = source->package.data() + source->offset;
    source->offset += size;
    return static_cast<la_ssize_t>(size);
}

class Unpacker {
public:
    explicit Unpacker(int root)
        : m_root(root)
    {
    }

    Result<void> unpack(std::span<std::uint8_t const> package);

private:
    Result<void> unpack_entry(archive* reader, archive_entry* entry);
    Result<Components> checked_path(char const* raw, std::string const& shown, std::string_view what) const;
    Result<FileDescriptor> open_parent(Components const& path, std::string const& shown, bool create);
    Result<void> unpack_directory(int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_file(archive* reader, int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_symlink(int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_hard_link(int parent, Components const& path, archive_entry* entry);
    Result<void> remove_existing(int parent, std::string const& name, std::string const& shown);
    std::optional<Components> resolve(Components base, std::string_view target, int& budget) const;
    Result<void> check_symlink_stays_inside(Components const& path, std::string_view target, std::string const& shown) const;
    Result<void> apply_directory_fixups();

    int m_root;
    std::vector<Components> m_symlinks;
    std::vector<DirectoryFixup> m_directories;
};

Error refused(std::string const& shown, std::string_view reason)
{
    return unpack_error("refused archive entry \"" + shown + "\": " + std::string(reason));
}

Result<void> Unpacker::unpack(std::span<std::uint8_t const> package)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader)
        return unpack_error("could not create the archive reader");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    MemorySource source { package };
    if (archive_read_open(reader.get(), &source, nullptr, read_piece, nullptr) != ARCHIVE_OK)
        return unpack_error(archive_error_string(reader.get()));

    bool first = true;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return unpack_error(archive_error_string(reader.get()));
        if (first) {
            // An update package is gzip-compressed; libarchive would also
            // read a bare tar archive.
            if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
                return unpack_error("the update package is not a gzip-compressed archive");
            first = false;
        }
        VOSTREL_TRY_VOID(unpack_entry(reader.get(), entry));
    }
    if (first && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return unpack_error("the update package is not a gzip-compressed archive");

    // Links created earlier may point through names that later entries
    // turned into symbolic links; check every one against the final tree.
    for (auto const& link : m_symlinks) {
        auto name = join(link);
        struct stat status {};
        if (fstatat(m_root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))
            continue;
        std::array<char, 4096> target {};
        auto length = readlinkat(m_root, name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return refused(name, "its symbolic link target cannot be read");
        VOSTREL_TRY_VOID(check_symlink_stays_inside(link, std::string_view(target.data(), static_cast<std::size_t>(length)), name));
    }
    return apply_directory_fixups();
}

// The entry's path below the top-level directory. The checks run on the
// path as the archive writes it, before the first component is dropped:
// dropping it would turn "/etc/x" into a harmless-looking "etc/x".
Result<Components> Unpacker::checked_path(char const* raw, std::string const& shown, std::string_view what) const
{
    if (!raw)
        return unpack_error("an archive entry has no " + std::string(what));
    std::string_view path = raw;
    if (path.starts_with('/'))
        return refused(shown, "an absolute " + std::string(what) + " leaves the unpack directory");
    auto components = split_path(path);
    for (auto const& component : components) {
        if (component == "..")
            return refused(shown, "a \"..\" component in the " + std::string(what) + " leaves the unpack directory");
    }
    if (!components.empty())
        components.erase(components.begin());
    return components;
}

// Opens the directory that will hold `path`'s last component, walking from
// the unpack directory one component at a time without following symbolic
// links. Missing directories are created with 0777 before the umask when
// `create` is set.
Result<FileDescriptor> Unpacker::open_parent(Components const& path, std::string const& shown, bool create)
{
    FileDescriptor current(fcntl(m_root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return unpack_error(os_error_text(errno));
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto const& name = path[i];
        int fd = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return unpack_error("could not create " + join(path, i + 1) + ": " + os_error_text(errno));
            fd = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            int error = errno;
            struct stat status {};
            if (fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                return refused(shown, "it would be written through the symbolic link \"" + join(path, i + 1) + "\"");
            return unpack_error("could not open " + join(path, i + 1) + ": " + os_error_text(error));
        }
        current = FileDescriptor(fd);
    }
    return current;
}

Result<void> Unpacker::unpack_entry(archive* reader, archive_entry* entry)
{
    char const* raw = archive_entry_pathname(entry);
    std::string shown = raw ? raw : "";
    auto path = checked_path(raw, shown, "path");
    if (!path.ok())
        return path.release_error();

    bool is_hard_link = archive_entry_hardlink(entry) != nullptr;
    auto type = archive_entry_filetype(entry);
    if (!is_hard_link && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
        return refused(shown, "only directories, regular files and links are unpacked, not device nodes, FIFOs or sockets");

    if (path->empty()) {
        // The top-level directory itself: its contents land directly in the
        // unpack directory.
        if (type == AE_IFDIR && !is_hard_link)
            return {};
        return refused(shown, "it lies outside the package's top-level directory");
    }

    auto parent = open_parent(*path, shown, true);
    if (!parent.ok())
        return parent.release_error();
    if (is_hard_link)
        return unpack_hard_link(parent->get(), *path, entry);
    switch (type) {
    case AE_IFDIR:
        return unpack_directory(parent->get(), *path, entry);
    case AE_IFLNK:
        return unpack_symlink(parent->get(), *path, entry);
    default:
        return unpack_file(reader, parent->get(), *path, entry);
    }
}

timespec mtime_of(archive_entry* entry)
{
    if (!archive_entry_mtime_is_set(entry))
        return { 0, UTIME_NOW };
    return { archive_entry_mtime(entry), archive_entry_mtime_nsec(entry) };
}

// The low nine permission bits: setuid, setgid and sticky bits are dropped.
mode_t permissions_of(archive_entry* entry)
{
    return archive_entry_perm(entry) & 0777;
}

Result<void> Unpacker::remove_existing(int parent, std::string const& name, std::string const& shown)
{
    struct stat status {};
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISDIR(status.st_mode))
        return unpack_error("could not unpack " + shown + ": a directory of that name exists");
    // Replacing an earlier entry (a symbolic link included) removes the name
    // itself; nothing is written through it.
    if (unlinkat(parent, name.c_str(), 0) != 0)
        return unpack_error("could not replace " + shown + ": " + os_error_text(errno));
    return {};
}

Result<void> Unpacker::unpack_directory(int parent, Components const& path, archive_entry* entry)
{
    auto const& name = path.back();
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
        int error = errno;
        struct stat status {};
        if (error != EEXIST || fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            return unpack_error("could not create " + join(path) + ": " + os_error_text(error));
    }
    // Permission bits and times are set at the end: a read-only directory
    // could not receive its entries, and every entry changes its mtime.
    m_directories.push_back({ path, permissions_of(entry), mtime_of(entry) });
    return {};
}

Result<void> Unpacker::unpack_file(archive* reader, int parent, Components const& path, archive_entry* entry)
{
    auto const& name = path.back();
    auto shown = join(path);
    VOSTREL_TRY_VOID(remove_existing(parent, name, shown));
    FileDescriptor file(openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return unpack_error("could not create " + shown + ": " + os_error_text(errno));

    std::vector<char> buffer(read_buffer_size);
    while (true) {
        auto size = archive_read_data(reader, buffer.data(), buffer.size());
        if (size < 0)
            return unpack_error(archive_error_string(reader));
        if (size == 0)
            break;
        char const* data = buffer.data();
        auto left = static_cast<std::size_t>(size);
        while (left > 0) {
            auto written = ::write(file.get(), data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return unpack_error("could not write " + shown + ": " + os_error_text(errno));
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (fchmod(file.get(), permissions_of(entry)) != 0)
        return unpack_error("could not set the permissions of " + shown + ": " + os_error_text(errno));
    timespec times[2] = { { 0, UTIME_OMIT }, mtime_of(entry) };
    if (futimens(file.get(), times) != 0)
        return unpack_error("could not set the time of " + shown + ": " + os_error_text(errno));
    if (::close(file.release()) != 0)
        return unpack_error("could not write " + shown + ": " + os_error_text(errno));
    return {};
}

// Resolves `target` as the kernel would from the directory `base` (a path
// below the unpack directory whose components are not symbolic links),
// following symbolic links that already exist in the unpack directory.
// Returns nothing when the walk would leave the unpack directory or follows
// too many links. Names that do not exist yet are taken as plain names.
std::optional<Components> Unpacker::resolve(Components base, std::string_view target, int& budget) const
{
    if (target.starts_with('/'))
        return std::nullopt;
    std::string_view rest = target;
    while (!rest.empty()) {
        auto end = rest.find('/');
        auto component = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (base.empty())
                return std::nullopt;
            base.pop_back();
            continue;
        }
        base.emplace_back(component);
        auto name = join(base);
        struct stat status {};
        if (fstatat(m_root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))
            continue;
        if (--budget < 0)
            return std::nullopt;
        std::array<char, 4096> link {};
        auto length = readlinkat(m_root, name.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size())
            return std::nullopt;
        base.pop_back();
        auto resolved = resolve(std::move(base), std::string_view(link.data(), static_cast<std::size_t>(length)), budget);
        if (!resolved)
            return std::nullopt;
        base = std::move(*resolved);
    }
    return base;
}

Result<void> Unpacker::check_symlink_stays_inside(Components const& path, std::string_view target, std::string const& shown) const
{
    // As many links as the kernel follows in one lookup (SYMLOOP_MAX).
    int budget = 40;
    Components directory(path.begin(), path.end() - 1);
    if (!resolve(std::move(directory), target, budget))
        return refused(shown, "its symbolic link target \"" + std::string(target) + "\" leaves the unpack directory");
    return {};
}

Result<void> Unpacker::unpack_symlink(int parent, Components const& path, archive_entry* entry)
{
    auto const& name = path.back();
    auto shown = join(path);
    char const* target = archive_entry_symlink(entry);
    if (!target)
        return unpack_error("the symbolic link " + shown + " has no target");
    VOSTREL_TRY_VOID(check_symlink_stays_inside(path, target, std::string(archive_entry_pathname(entry))));
    VOSTREL_TRY_VOID(remove_existing(parent, name, shown));
    if (symlinkat(target, parent, name.c_str()) != 0)
        return unpack_error("could not create " + shown + ": " + os_error_text(errno));
    timespec times[2] = { { 0, UTIME_OMIT }, mtime_of(entry) };
    // Not every file system keeps a link's own time; that is no fault.
    (void)utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    m_symlinks.push_back(path);
    return {};
}

Result<void> Unpacker::unpack_hard_link(int parent, Components const& path, archive_entry* entry)
{
    std::string shown = archive_entry_pathname(entry);
    auto target = checked_path(archive_entry_hardlink(entry), shown, "hard link target");
    if (!target.ok())
        return target.release_error();
    if (target->empty())
        return refused(shown, "its hard link target lies outside the package's top-level directory");
    auto target_parent = open_parent(*target, shown, false);
    if (!target_parent.ok())
        return refused(shown, "its hard link target cannot be reached inside the unpack directory: " + target_parent.error().message);
    struct stat status {};
    if (fstatat(target_parent->get(), target->back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(shown, "its hard link target \"" + join(*target) + "\" was not unpacked before it");
    if (S_ISLNK(status.st_mode))
        return refused(shown, "its hard link target \"" + join(*target) + "\" is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return refused(shown, "its hard link target \"" + join(*target) + "\" is not a regular file");
    VOSTREL_TRY_VOID(remove_existing(parent, path.back(), join(path)));
    if (linkat(target_parent->get(), target->back().c_str(), parent, path.back().c_str(), 0) != 0)
        return unpack_error("could not create " + join(path) + ": " + os_error_text(errno));
    return {};
}

Result<void> Unpacker::apply_directory_fixups()
{
    // Deepest first, so that setting a parent's time comes after its
    // children changed it.
    for (auto it = m_directories.rbegin(); it != m_directories.rend(); ++it) {
        auto shown = join(it->path);
        auto parent = open_parent(it->path, shown, false);
        if (!parent.ok())
            return parent.release_error();
        FileDescriptor directory(openat(parent->get(), it->path.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.valid())
            return unpack_error("could not open " + shown + ": " + os_error_text(errno));
        timespec times[2] = { { 0, UTIME_OMIT }, it->mtime };
        if (fchmod(directory.get(), it->mode) != 0 || futimens(directory.get(), times) != 0)
            return unpack_error("could not set the permissions of " + shown + ": " + os_error_text(errno));
    }
    return {};
}

// Removes a directory tree, also one holding directories without write
// permission (an archive may unpack such).
void remove_tree(fs::path const& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (!fs::exists(status))
        return;
    // After the swap the unpack directory's name holds whatever stood at the
    // install location, a symbolic link too: only the name goes, never
    // anything it points to.
    if (!fs::is_directory(status)) {
        fs::remove(path, error);
        return;
    }
    ::chmod(path.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path, error);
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

// The administrator step's command. Debian 12 carries no system tool that
// swaps two paths atomically (util-linux's exch and coreutils' mv --exchange
// are later), so the administrator repeats the move with the backup only:
// the install location into the backup directory, the new bundle into
// place, and on failure the old bundle back.
std::string administrator_command(fs::path const& install_location, fs::path const& unpack, fs::path const& backup)
{
    auto location = shell_quote(install_location.string());
    auto current_app = shell_quote((backup / "current_app").string());
    auto backup_directory = shell_quote(backup.string());
    auto unpacked = shell_quote(unpack.string());
    return "/bin/mv -f -T -- " + location + " " + current_app + " || exit 1; "
        + "if /bin/mv -f -T -- " + unpacked + " " + location + "; then /bin/rm -rf -- " + backup_directory + "; exit 0; fi; "
        + "/bin/mv -f -T -- " + current_app + " " + location + "; exit 1";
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

class Installation {
public:
    Installation(fs::path install_location, ElevationRunner& elevation)
        : m_location(std::move(install_location))
        , m_elevation(elevation)
    {
    }

    Result<void> run(std::span<std::uint8_t const> package);

private:
    Result<void> finish_successfully();
    Error fail_with_rescue(Error failure);
    void remove_temporary_directories();

    fs::path m_location;
    ElevationRunner& m_elevation;
    fs::path m_unpack;
    fs::path m_backup;
};

Result<void> Installation::run(std::span<std::uint8_t const> package)
{
    // 1. The install location's own metadata, without following a link.
    auto location_status = read_status(m_location, AT_SYMLINK_NOFOLLOW);
    if (!location_status)
        return os_install_error("could not read", m_location, errno);

    // 2. The base directory: the system's temporary directory or the
    //    install location's parent, whichever is first on the same mount.
    std::optional<fs::path> base;
    std::error_code error;
    std::vector<fs::path> candidates;
    // TMPDIR may name a relative path; the administrator's command runs in
    // another working directory (pkexec starts it in the administrator's
    // home), so the temporary directories are named by absolute paths.
    if (auto temporary = fs::temp_directory_path(error); !error) {
        if (auto absolute = fs::absolute(temporary, error); !error)
            candidates.push_back(absolute);
    }
    candidates.push_back(m_location.parent_path());
    for (auto const& candidate : candidates) {
        auto status = read_status(candidate, 0);
        if (status && on_same_mount(*status, *location_status)) {
            base = candidate;
            break;
        }
    }
    if (!base)
        return install_error("temp directory is not on the same mount point as the app");

    // 3. The backup directory, then the unpack directory.
    auto backup = make_temporary_directory(*base, backup_directory_prefix);
    if (!backup.ok())
        return backup.release_error();
    m_backup = *backup;
    auto unpack = make_temporary_directory(*base, unpack_directory_prefix);
    if (!unpack.ok()) {
        remove_temporary_directories();
        return unpack.release_error();
    }
    m_unpack = *unpack;

    // 4. Unpack; a failure removes what was unpacked.
    if (auto unpacked = unpack_package(package, m_unpack); !unpacked.ok()) {
        remove_temporary_directories();
        return unpacked.release_error();
    }

    // 5.
    if (::chmod(m_unpack.c_str(), 0755) != 0) {
        auto failure = os_install_error("could not set the permissions of", m_unpack, errno);
        remove_temporary_directories();
        return failure;
    }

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

    // 8. The same move with administrator rights.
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
    remove_tree(m_unpack);
    if (!retain_backup)
        remove_tree(m_backup);
    if (!left_at)
        return failure;
    return install_error("failed to install the update and to restore the previous app, which was left at " + left_at->string());
}

Result<void> Installation::finish_successfully()
{
    // 10. A new modification time tells the desktop that the program
    //     changed; the outcome does not matter.
    (void)run_and_wait("touch", { "touch", m_location.string() }, true);
    remove_temporary_directories();
    return {};
}

void Installation::remove_temporary_directories()
{
    if (!m_unpack.empty())
        remove_tree(m_unpack);
    if (!m_backup.empty())
        remove_tree(m_backup);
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

Result<void> unpack_package(std::span<std::uint8_t const> package, std::filesystem::path const& directory)
{
    FileDescriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return unpack_error("could not open " + directory.string() + ": " + os_error_text(errno));
    Unpacker unpacker(root.get());
    return unpacker.unpack(package);
}

Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location, ElevationRunner& elevation)
{
    Installation installation(install_location, elevation);
    return installation.run(package);
}

Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package, ElevationRunner& elevation)
{
    return install_package(package, record.install_location, elevation);
}

}
