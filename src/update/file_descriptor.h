#pragma once

// File descriptors owned by value, the operating system's error texts, and
// opening paths beneath a directory with the kernel's own confinement.

#include <sys/types.h>

#include <string>
#include <utility>

namespace vostrel::update {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Adopts `fd` (closed with the object); -1 holds nothing.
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
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset();

private:
    int m_fd { -1 };
};

// "No such file or directory (os error 2)".
std::string os_error_text(int error);

// openat2(2) of `path` relative to the directory `directory` with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS: the kernel
// itself refuses any step out of `directory` (EXDEV) and through a symbolic
// link (ELOOP), whatever the path's length or shape. With O_PATH |
// O_NOFOLLOW a trailing symbolic link is opened as itself. O_CLOEXEC is
// always added. Returns the descriptor, or -1 with errno set (ENOSYS before
// Linux 5.6: the caller then refuses, it never falls back to a weaker open).
int open_beneath(int directory, char const* path, int flags, mode_t mode = 0);

}
