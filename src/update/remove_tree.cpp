#include "src/update/remove_tree.h"

#include "src/update/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::update {

namespace {

struct Level {
    // The directory's name in its parent.
    std::string name;
    dev_t device;
    ino_t inode;
    // Entries still to be removed.
    std::vector<std::string> pending;
};

class TreeRemoval {
public:
    explicit TreeRemoval(std::filesystem::path top)
        : m_top(std::move(top))
    {
    }

    Result<void> run();

private:
    // The path of `name` in the innermost level, for messages.
    std::string shown(std::string const& name) const;
    void note_failure(std::string const& name, int error);
    // Opens the directory `name` in `parent` for removing its entries,
    // granting the owner's permissions first where they are missing.
    FileDescriptor open_directory(int parent, std::string const& name, int& error) const;
    // Lists a directory's entries (not "." and "..").
    std::optional<std::vector<std::string>> list(int directory, int& error) const;

    std::filesystem::path m_top;
    std::vector<Level> m_levels;
    std::optional<Error> m_failure;
};

std::string TreeRemoval::shown(std::string const& name) const
{
    std::string text = m_top.string();
    // Levels below the top: at most the innermost two are named.
    std::size_t below = m_levels.empty() ? 0 : m_levels.size() - 1;
    if (below > 2)
        text += "/\u2026";
    for (std::size_t i = below > 2 ? m_levels.size() - 2 : 1; i < m_levels.size(); ++i)
        text += "/" + m_levels[i].name;
    if (!name.empty())
        text += "/" + name;
    return text;
}

void TreeRemoval::note_failure(std::string const& name, int error)
{
    if (!m_failure)
        m_failure = Error { ErrorKind::Install, "could not remove " + shown(name) + ": " + os_error_text(error) };
}

FileDescriptor TreeRemoval::open_directory(int parent, std::string const& name, int& error) const
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor directory(::openat(parent, name.c_str(), flags));
    if (!directory.valid() && errno == EACCES) {
        // Without read or search permission it cannot be opened; it is a
        // directory (not a link, which O_NOFOLLOW would have refused with
        // ELOOP), so its mode may be changed through its name.
        struct stat status {};
        if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)
            && fchmodat(parent, name.c_str(), (status.st_mode & 07777) | 0700, 0) == 0)
            directory = FileDescriptor(::openat(parent, name.c_str(), flags));
        else
            errno = EACCES;
    }
    if (!directory.valid()) {
        error = errno;
        return directory;
    }
    // Entries can be removed only from a directory one may write to.
    struct stat status {};
    if (fstat(directory.get(), &status) == 0 && (status.st_mode & 0700) != 0700)
        (void)fchmod(directory.get(), (status.st_mode & 07777) | 0700);
    return directory;
}

std::optional<std::vector<std::string>> TreeRemoval::list(int directory, int& error) const
{
    int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = errno;
        return std::nullopt;
    }
    DIR* stream = fdopendir(copy);
    if (!stream) {
        error = errno;
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        dirent* entry = readdir(stream);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    error = errno;
    closedir(stream);
    if (error != 0)
        return std::nullopt;
    return names;
}

Result<void> TreeRemoval::run()
{
    auto parent_path = m_top.parent_path();
    auto top_name = m_top.filename().string();
    if (top_name.empty() || top_name == "." || top_name == "..")
        return Error { ErrorKind::Install, "could not remove " + m_top.string() + ": it names no entry of a directory" };
    FileDescriptor parent(::open(parent_path.empty() ? "." : parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        if (errno == ENOENT)
            return {};
        return Error { ErrorKind::Install, "could not remove " + m_top.string() + ": " + os_error_text(errno) };
    }
    struct stat status {};
    if (fstatat(parent.get(), top_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return Error { ErrorKind::Install, "could not remove " + m_top.string() + ": " + os_error_text(errno) };
    }
    if (!S_ISDIR(status.st_mode)) {
        if (unlinkat(parent.get(), top_name.c_str(), 0) != 0 && errno != ENOENT)
            return Error { ErrorKind::Install, "could not remove " + m_top.string() + ": " + os_error_text(errno) };
        return {};
    }

    int error = 0;
    FileDescriptor current = open_directory(parent.get(), top_name, error);
    if (!current.valid())
        return Error { ErrorKind::Install, "could not remove " + m_top.string() + ": " + os_error_text(error) };
    auto enter = [&](std::string name, FileDescriptor directory) -> bool {
        struct stat own {};
        if (fstat(directory.get(), &own) != 0) {
            note_failure(name, errno);
            return false;
        }
        auto names = list(directory.get(), error);
        if (!names) {
            note_failure(name, error);
            return false;
        }
        m_levels.push_back({ std::move(name), own.st_dev, own.st_ino, std::move(*names) });
        current = std::move(directory);
        return true;
    };
    // The top level's name stays empty: messages show the whole path.
    if (!enter({}, std::move(current)))
        return std::move(*m_failure);

    while (!m_levels.empty()) {
        auto& level = m_levels.back();
        if (!level.pending.empty()) {
            auto name = std::move(level.pending.back());
            level.pending.pop_back();
            struct stat entry {};
            if (fstatat(current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    note_failure(name, errno);
                continue;
            }
            if (!S_ISDIR(entry.st_mode)) {
                if (unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                    note_failure(name, errno);
                continue;
            }
            // Down into the directory; the descriptor of this one is let go.
            auto child = open_directory(current.get(), name, error);
            if (!child.valid()) {
                note_failure(name, error);
                continue;
            }
            enter(std::move(name), std::move(child));
            continue;
        }

        // Every entry is gone (or failed): up, and remove this directory.
        auto finished = std::move(m_levels.back());
        m_levels.pop_back();
        if (m_levels.empty()) {
            current.reset();
            if (unlinkat(parent.get(), top_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !m_failure)
                m_failure = Error { ErrorKind::Install, "could not remove " + m_top.string() + ": " + os_error_text(errno) };
            break;
        }
        FileDescriptor up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat arrived {};
        if (!up.valid() || fstat(up.get(), &arrived) != 0 || arrived.st_dev != m_levels.back().device
            || arrived.st_ino != m_levels.back().inode) {
            // The tree was moved under us: going on could remove something
            // else.
            m_levels.push_back(std::move(finished));
            note_failure({}, up.valid() ? ESTALE : errno);
            return std::move(*m_failure);
        }
        current = std::move(up);
        if (unlinkat(current.get(), finished.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            note_failure(finished.name, errno);
    }
    if (m_failure)
        return std::move(*m_failure);
    return {};
}

}

Result<void> remove_tree(std::filesystem::path const& path)
{
    TreeRemoval removal(path);
    return removal.run();
}

}
