#pragma once

// Builds gzip-compressed tar archives in memory for tests, entry by entry,
// including shapes no honest packager writes (absolute paths, ".."
// components, links out of the tree, device nodes).

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vostrel::test {

struct ArchiveEntry {
    enum class Type {
        Directory,
        File,
        Symlink,
        HardLink,
        Fifo,
        CharacterDevice,
    };
    Type type { Type::File };
    std::string path;
    // The contents of a file, or the target of a link.
    std::string data;
    mode_t mode { 0644 };
    std::time_t mtime { 1700000000 };

    static ArchiveEntry directory(std::string path, mode_t mode = 0755) { return { Type::Directory, std::move(path), {}, mode }; }
    static ArchiveEntry file(std::string path, std::string contents, mode_t mode = 0644) { return { Type::File, std::move(path), std::move(contents), mode }; }
    static ArchiveEntry symlink(std::string path, std::string target) { return { Type::Symlink, std::move(path), std::move(target), 0777 }; }
    static ArchiveEntry hard_link(std::string path, std::string target) { return { Type::HardLink, std::move(path), std::move(target), 0644 }; }
};

std::vector<std::uint8_t> build_package(std::vector<ArchiveEntry> const& entries);

}
