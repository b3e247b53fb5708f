#include "src/update/unpack.h"

#include "config/config.h"
#include "src/update/bundle.h"
#include "src/update/file_descriptor.h"
#include "src/update/gzip_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::update {

namespace {

// As many symbolic links as the kernel follows in one lookup (SYMLOOP_MAX).
constexpr int symlink_budget = 40;

Error unpack_error(std::string message)
{
    return { ErrorKind::Unpack, std::move(message) };
}

Error refused(std::string const& shown, std::string_view rule)
{
    return unpack_error("refused archive entry \"" + shown + "\": " + std::string(rule));
}

// ----------------------------------------------------------------------------
// Paths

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

struct DirectoryFixup {
    Components path;
    mode_t mode;
    timespec mtime;
};

struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

// ----------------------------------------------------------------------------
// The unpacker

class Unpacker {
public:
    explicit Unpacker(int root)
        : m_root(root)
    {
    }

    Result<void> unpack(PieceSource& source);

private:
    static la_ssize_t read_callback(archive* reader, void* self, void const** buffer);

    Result<void> unpack_entry(archive* reader, archive_entry* entry);
    Result<Components> checked_path(char const* raw, std::string const& shown, std::string_view what);
    // Why an open of `path` (below the unpack directory) failed with
    // `error`: the rule it breaks, or an error when even that is unclear.
    Error open_failure(Components const& path, std::size_t count, std::string const& shown, int error) const;
    Result<FileDescriptor> open_parent(Components const& path, std::string const& shown, bool create);
    Result<void> unpack_directory(int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_file(archive* reader, int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_symlink(int parent, Components const& path, archive_entry* entry);
    Result<void> unpack_hard_link(int parent, Components const& path, archive_entry* entry);
    Result<void> remove_existing(int parent, std::string const& name, std::string const& shown);
    // The target resolved inside the unpack directory; nothing when it
    // leaves it; an error when it cannot be told.
    Result<std::optional<Components>> resolve(Components base, std::string_view target, int& budget) const;
    Result<void> check_symlink_stays_inside(Components const& path, std::string_view target, std::string const& shown) const;
    Result<void> check_symlinks_again() const;
    Result<void> apply_directory_fixups();
    Result<void> check_marker() const;
    Error damaged(archive* reader, std::string_view where) const;

    int m_root;
    std::optional<GzipStream> m_gzip;
    std::optional<Error> m_stream_error;
    // The package's one top-level directory, once the first entry named it.
    std::optional<std::string> m_top;
    std::string m_last_entry;
    std::size_t m_entries { 0 };
    std::vector<Components> m_symlinks;
    std::vector<DirectoryFixup> m_directories;
};

la_ssize_t Unpacker::read_callback(archive* reader, void* self, void const** buffer)
{
    auto& unpacker = *static_cast<Unpacker*>(self);
    auto piece = unpacker.m_gzip->read();
    if (!piece.ok()) {
        unpacker.m_stream_error = piece.release_error();
        archive_set_error(reader, EIO, "%s", unpacker.m_stream_error->message.c_str());
        return -1;
    }
    *buffer = piece->data();
    return static_cast<la_ssize_t>(piece->size());
}

Error Unpacker::damaged(archive* reader, std::string_view where) const
{
    if (m_stream_error)
        return *m_stream_error;
    char const* text = archive_error_string(reader);
    std::string reason = text ? text : "the tar reader failed";
    if (m_entries == 0 && archive_format(reader) == 0)
        return unpack_error("the update package holds no tar archive inside its gzip data (" + reason + ")");
    if (m_entries == 0)
        return unpack_error("the update package is damaged at its first archive entry: " + reason);
    return unpack_error("the update package is damaged " + std::string(where) + " \"" + m_last_entry + "\": " + reason);
}

Result<void> Unpacker::unpack(PieceSource& source)
{
    m_gzip.emplace(source);
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader)
        return unpack_error("could not create the archive reader");
    // Only tar, with no filter: the gzip layer is ours.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), this, nullptr, read_callback, nullptr) != ARCHIVE_OK)
        return damaged(reader.get(), "");

    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return damaged(reader.get(), "after the archive entry");
        ++m_entries;
        VOSTREL_TRY_VOID(unpack_entry(reader.get(), entry));
    }
    // The tar reader stops at the archive's end marker; the trailers come
    // after it.
    VOSTREL_TRY_VOID(m_gzip->finish());
    if (!m_top)
        return unpack_error("the update package is empty: it holds no top-level directory");

    VOSTREL_TRY_VOID(check_symlinks_again());
    VOSTREL_TRY_VOID(check_marker());
    return apply_directory_fixups();
}

// The entry's path below the top-level directory. The checks run on the
// path as the archive writes it, before the first component is dropped:
// dropping it would turn "/etc/x" into a harmless-looking "etc/x".
Result<Components> Unpacker::checked_path(char const* raw, std::string const& shown, std::string_view what)
{
    std::string_view path = raw;
    if (path.starts_with('/'))
        return refused(shown, "an absolute " + std::string(what) + " leaves the unpack directory");
    auto components = split_path(path);
    for (auto const& component : components) {
        if (component == "..")
            return refused(shown, "a \"..\" component in the " + std::string(what) + " leaves the unpack directory");
    }
    if (components.empty())
        return refused(shown, "its " + std::string(what) + " names nothing");
    if (!m_top) {
        m_top = components.front();
    } else if (components.front() != *m_top) {
        if (what == "path")
            return refused(shown, "the package holds a second top-level entry, \"" + components.front() + "\", beside its one directory \"" + *m_top + "\"");
        return refused(shown, "its " + std::string(what) + " lies outside the package's top-level directory \"" + *m_top + "\"");
    }
    components.erase(components.begin());
    // Every path below the unpack directory is opened from it as a whole;
    // the kernel takes no longer path.
    auto length = join(components).size();
    if (length >= PATH_MAX)
        return refused(shown, "its " + std::string(what) + " is longer than the system allows (" + std::to_string(length) + " bytes below the top directory; at most " + std::to_string(PATH_MAX - 1) + ")");
    for (auto const& component : components) {
        if (component.size() > NAME_MAX)
            return refused(shown, "a component of its " + std::string(what) + " is longer than " + std::to_string(NAME_MAX) + " bytes");
    }
    return components;
}

Error Unpacker::open_failure(Components const& path, std::size_t count, std::string const& shown, int error) const
{
    switch (error) {
    case ENOSYS:
        return unpack_error("this system cannot keep paths inside the unpack directory (openat2 needs Linux 5.6 or later)");
    case EXDEV:
        return refused(shown, "its path leaves the unpack directory");
    case ENAMETOOLONG:
        return refused(shown, "its path is longer than the system allows");
    case ELOOP:
    case ENOTDIR: {
        // Which component is in the way: walk to it, one name at a time.
        FileDescriptor current(open_beneath(m_root, ".", O_PATH | O_DIRECTORY));
        for (std::size_t i = 0; current.valid() && i < count; ++i) {
            FileDescriptor next(open_beneath(current.get(), path[i].c_str(), O_PATH | O_NOFOLLOW));
            struct stat status {};
            if (!next.valid() || fstat(next.get(), &status) != 0)
                break;
            if (S_ISLNK(status.st_mode))
                return refused(shown, "it would be written through the symbolic link \"" + join(path, i + 1) + "\"");
            if (!S_ISDIR(status.st_mode) && i + 1 < count)
                return refused(shown, "its path runs through \"" + join(path, i + 1) + "\", which is not a directory");
            current = std::move(next);
        }
        if (error == ELOOP)
            return refused(shown, "it would be written through a symbolic link");
        return refused(shown, "its path runs through something that is not a directory");
    }
    default:
        return refused(shown, "its path cannot be followed inside the unpack directory: " + os_error_text(error));
    }
}

// Opens the directory that will hold `path`'s last component. Missing
// directories are created (0777 before the umask) when `create` is set,
// one name at a time, each step confined to the unpack directory.
Result<FileDescriptor> Unpacker::open_parent(Components const& path, std::string const& shown, bool create)
{
    std::size_t count = path.size() - 1;
    char const* parent_path = ".";
    std::string joined;
    if (count > 0) {
        joined = join(path, count);
        parent_path = joined.c_str();
    }
    FileDescriptor parent(open_beneath(m_root, parent_path, O_PATH | O_DIRECTORY));
    if (parent.valid())
        return parent;
    int error = errno;
    if (error != ENOENT || !create)
        return open_failure(path, count, shown, error);

    FileDescriptor current(open_beneath(m_root, ".", O_PATH | O_DIRECTORY));
    if (!current.valid())
        return open_failure(path, 0, shown, errno);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& name = path[i];
        FileDescriptor next(open_beneath(current.get(), name.c_str(), O_PATH | O_DIRECTORY));
        if (!next.valid() && errno == ENOENT) {
            if (mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return unpack_error("could not create " + join(path, i + 1) + ": " + os_error_text(errno));
            next = FileDescriptor(open_beneath(current.get(), name.c_str(), O_PATH | O_DIRECTORY));
        }
        if (!next.valid())
            return open_failure(path, count, shown, errno);
        current = std::move(next);
    }
    return current;
}

Result<void> Unpacker::unpack_entry(archive* reader, archive_entry* entry)
{
    char const* raw = archive_entry_pathname(entry);
    if (!raw)
        raw = archive_entry_pathname_utf8(entry);
    if (!raw) {
        auto where = m_last_entry.empty() ? std::string("the first") : "the one after \"" + m_last_entry + "\"";
        return unpack_error("refused archive entry number " + std::to_string(m_entries) + " (" + where + "): its path cannot be read");
    }
    std::string shown = raw;
    m_last_entry = shown;
    auto path = checked_path(raw, shown, "path");
    if (!path.ok())
        return path.release_error();

    bool is_hard_link = archive_entry_hardlink(entry) != nullptr;
    auto type = archive_entry_filetype(entry);
    if (!is_hard_link && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
        return refused(shown, "only directories, regular files and links are unpacked, not device nodes, FIFOs or sockets");
    // The tar reader takes a name ending in "/" for a directory, whatever
    // the entry says; its data would then be read as the next header.
    if (!is_hard_link && type == AE_IFDIR && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
        return refused(shown, "a name ending in \"/\" is a directory's, yet the entry holds " + std::to_string(archive_entry_size(entry)) + " bytes of data");

    if (path->empty()) {
        // The top-level directory itself: its contents land directly in the
        // unpack directory.
        if (type == AE_IFDIR && !is_hard_link)
            return {};
        return refused(shown, "the package's top level holds nothing but its one directory");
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

Result<void> Unpacker::remove_existing(int parent, std::string const& name, std::string const& shown)
{
    struct stat status {};
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return refused(shown, "whether it exists already cannot be told: " + os_error_text(errno));
    }
    if (S_ISDIR(status.st_mode))
        return refused(shown, "a directory of that name was unpacked before it");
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
    FileDescriptor file(open_beneath(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!file.valid())
        return unpack_error("could not create " + shown + ": " + os_error_text(errno));

    // Blocks at their offsets: a sparse file's holes stay holes.
    while (true) {
        void const* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return damaged(reader, "in the archive entry");
        auto const* data = static_cast<char const*>(block);
        while (size > 0) {
            auto written = ::pwrite(file.get(), data, size, static_cast<off_t>(offset));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return unpack_error("could not write " + shown + ": " + os_error_text(errno));
            }
            data += written;
            size -= static_cast<std::size_t>(written);
            offset += written;
        }
    }
    // A sparse file may end in a hole, or be one.
    if (archive_entry_size_is_set(entry) && ftruncate(file.get(), static_cast<off_t>(archive_entry_size(entry))) != 0)
        return unpack_error("could not write " + shown + ": " + os_error_text(errno));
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
// Names that do not exist yet are taken as plain names.
Result<std::optional<Components>> Unpacker::resolve(Components base, std::string_view target, int& budget) const
{
    using Outcome = std::optional<Components>;
    if (target.starts_with('/'))
        return Outcome {};
    std::string_view rest = target;
    while (!rest.empty()) {
        auto end = rest.find('/');
        auto component = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (base.empty())
                return Outcome {};
            base.pop_back();
            continue;
        }
        base.emplace_back(component);
        auto name = join(base);
        if (name.size() >= PATH_MAX)
            return unpack_error("it reaches a path longer than the system allows");
        FileDescriptor link(open_beneath(m_root, name.c_str(), O_PATH | O_NOFOLLOW));
        if (!link.valid()) {
            // Nothing of that name (yet): a plain name.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return unpack_error("\"" + name + "\" cannot be looked at: " + os_error_text(errno));
        }
        struct stat status {};
        if (fstat(link.get(), &status) != 0)
            return unpack_error("\"" + name + "\" cannot be looked at: " + os_error_text(errno));
        if (!S_ISLNK(status.st_mode))
            continue;
        if (--budget < 0)
            return Outcome {};
        std::array<char, PATH_MAX> text {};
        auto length = readlinkat(link.get(), "", text.data(), text.size());
        if (length < 0)
            return unpack_error("the symbolic link \"" + name + "\" cannot be read: " + os_error_text(errno));
        if (static_cast<std::size_t>(length) >= text.size())
            return unpack_error("the symbolic link \"" + name + "\" is longer than the system allows");
        base.pop_back();
        auto resolved = resolve(std::move(base), std::string_view(text.data(), static_cast<std::size_t>(length)), budget);
        if (!resolved.ok() || !*resolved)
            return resolved;
        base = std::move(**resolved);
    }
    return Outcome(std::move(base));
}

Result<void> Unpacker::check_symlink_stays_inside(Components const& path, std::string_view target, std::string const& shown) const
{
    int budget = symlink_budget;
    Components directory(path.begin(), path.end() - 1);
    auto resolved = resolve(std::move(directory), target, budget);
    if (!resolved.ok())
        return refused(shown, "whether its symbolic link target \"" + std::string(target) + "\" stays inside cannot be told: " + resolved.error().message);
    if (!*resolved)
        return refused(shown, "its symbolic link target \"" + std::string(target) + "\" leaves the unpack directory");
    return {};
}

Result<void> Unpacker::unpack_symlink(int parent, Components const& path, archive_entry* entry)
{
    auto const& name = path.back();
    auto shown = join(path);
    char const* target = archive_entry_symlink(entry);
    if (!target)
        target = archive_entry_symlink_utf8(entry);
    if (!target || !*target)
        return refused(m_last_entry, "the symbolic link has no target");
    VOSTREL_TRY_VOID(check_symlink_stays_inside(path, target, m_last_entry));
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
    std::string shown = m_last_entry;
    char const* raw_target = archive_entry_hardlink(entry);
    if (!raw_target)
        raw_target = archive_entry_hardlink_utf8(entry);
    if (!raw_target)
        return refused(shown, "its hard link target cannot be read");
    auto target = checked_path(raw_target, shown, "hard link target");
    if (!target.ok())
        return target.release_error();
    if (target->empty())
        return refused(shown, "its hard link target is the package's top-level directory");
    FileDescriptor target_parent(open_beneath(m_root, target->size() == 1 ? "." : join(*target, target->size() - 1).c_str(), O_PATH | O_DIRECTORY));
    if (!target_parent.valid())
        return refused(shown, "its hard link target \"" + join(*target) + "\" cannot be reached inside the unpack directory: " + os_error_text(errno));
    struct stat status {};
    if (fstatat(target_parent.get(), target->back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(shown, "its hard link target \"" + join(*target) + "\" was not unpacked before it");
    if (S_ISLNK(status.st_mode))
        return refused(shown, "its hard link target \"" + join(*target) + "\" is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return refused(shown, "its hard link target \"" + join(*target) + "\" is not a regular file");
    VOSTREL_TRY_VOID(remove_existing(parent, path.back(), join(path)));
    if (linkat(target_parent.get(), target->back().c_str(), parent, path.back().c_str(), 0) != 0)
        return unpack_error("could not create " + join(path) + ": " + os_error_text(errno));
    return {};
}

// Links created earlier may point through names that later entries turned
// into symbolic links; every one is checked against the final tree.
Result<void> Unpacker::check_symlinks_again() const
{
    for (auto const& link : m_symlinks) {
        auto name = join(link);
        FileDescriptor fd(open_beneath(m_root, name.c_str(), O_PATH | O_NOFOLLOW));
        if (!fd.valid()) {
            // A later entry took its place (and was checked itself).
            if (errno == ENOENT)
                continue;
            return refused(name, "the symbolic link cannot be looked at again: " + os_error_text(errno));
        }
        struct stat status {};
        if (fstat(fd.get(), &status) != 0)
            return refused(name, "the symbolic link cannot be looked at again: " + os_error_text(errno));
        if (!S_ISLNK(status.st_mode))
            continue;
        std::array<char, PATH_MAX> target {};
        auto length = readlinkat(fd.get(), "", target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return refused(name, "its symbolic link target cannot be read");
        VOSTREL_TRY_VOID(check_symlink_stays_inside(link, std::string_view(target.data(), static_cast<std::size_t>(length)), name));
    }
    return {};
}

Result<void> Unpacker::check_marker() const
{
    auto not_a_bundle = [&](std::string const& reason) {
        return unpack_error("the update package's top directory \"" + *m_top + "\" is not a " + std::string(config::display_name) + " bundle " + reason);
    };
    FileDescriptor marker(open_beneath(m_root, std::string(config::bundle_marker_file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!marker.valid()) {
        if (errno == ENOENT || errno == ELOOP)
            return not_a_bundle(missing_marker_reason());
        return not_a_bundle("(its " + std::string(config::bundle_marker_file) + " cannot be read: " + os_error_text(errno) + ")");
    }
    struct stat status {};
    if (fstat(marker.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return not_a_bundle(missing_marker_reason());
    std::array<char, bundle_marker_size_limit + 1> text {};
    ssize_t size;
    do
        size = ::read(marker.get(), text.data(), text.size());
    while (size < 0 && errno == EINTR);
    if (size < 0)
        return not_a_bundle("(its " + std::string(config::bundle_marker_file) + " cannot be read: " + os_error_text(errno) + ")");
    if (!is_bundle_marker_content(std::string_view(text.data(), static_cast<std::size_t>(size))))
        return not_a_bundle(missing_marker_reason());
    return {};
}

Result<void> Unpacker::apply_directory_fixups()
{
    // Deepest first: a directory whose mode takes away its owner's search
    // permission must come after everything below it, and setting a
    // parent's time must come after its children changed it. The archive's
    // order is kept among directories of one depth.
    std::stable_sort(m_directories.begin(), m_directories.end(),
        [](DirectoryFixup const& a, DirectoryFixup const& b) { return a.path.size() > b.path.size(); });
    for (auto const& fixup : m_directories) {
        auto shown = join(fixup.path);
        auto parent = open_parent(fixup.path, shown, false);
        if (!parent.ok())
            return parent.release_error();
        auto const& name = fixup.path.back();
        struct stat status {};
        if (fstatat(parent->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            return refused(shown, "the directory was replaced by a later entry");
        // Through its name: the directory itself need not be readable.
        if (fchmodat(parent->get(), name.c_str(), fixup.mode, 0) != 0)
            return unpack_error("could not set the permissions of " + shown + ": " + os_error_text(errno));
        timespec times[2] = { { 0, UTIME_OMIT }, fixup.mtime };
        if (utimensat(parent->get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return unpack_error("could not set the time of " + shown + ": " + os_error_text(errno));
    }
    return {};
}

Result<void> unpack_from(PieceSource& source, std::filesystem::path const& directory)
{
    FileDescriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return unpack_error("could not open " + directory.string() + ": " + os_error_text(errno));
    Unpacker unpacker(root.get());
    return unpacker.unpack(source);
}

}

Result<void> unpack_package(PackageFile const& package, std::filesystem::path const& directory)
{
    FilePieces pieces(package);
    return unpack_from(pieces, directory);
}

Result<void> unpack_package(std::span<std::uint8_t const> package, std::filesystem::path const& directory)
{
    MemoryPieces pieces(package);
    return unpack_from(pieces, directory);
}

}
