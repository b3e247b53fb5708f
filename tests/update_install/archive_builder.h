#pragma once

// Builds update packages in memory for tests, entry by entry, including
// shapes no honest packager writes (absolute paths, ".." components, links
// out of the tree, device nodes, two top-level directories, damaged gzip
// data, other compressions).

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <span>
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
        // A regular file of `size` bytes that is all hole: no data blocks.
        Sparse,
    };
    Type type { Type::File };
    std::string path;
    // The contents of a file, or the target of a link.
    std::string data;
    mode_t mode { 0644 };
    std::time_t mtime { 1700000000 };
    std::uint64_t size { 0 };

    static ArchiveEntry directory(std::string path, mode_t mode = 0755) { return { Type::Directory, std::move(path), {}, mode }; }
    static ArchiveEntry file(std::string path, std::string contents, mode_t mode = 0644) { return { Type::File, std::move(path), std::move(contents), mode }; }
    static ArchiveEntry symlink(std::string path, std::string target) { return { Type::Symlink, std::move(path), std::move(target), 0777 }; }
    static ArchiveEntry hard_link(std::string path, std::string target) { return { Type::HardLink, std::move(path), std::move(target), 0644 }; }
    static ArchiveEntry sparse(std::string path, std::uint64_t size) { return { Type::Sparse, std::move(path), {}, 0644, 1700000000, size }; }
    // The bundle marker in the top directory `top`, as vostrel-tool writes it.
    static ArchiveEntry marker(std::string const& top = "vostrel-desktop") { return file(top + "/vostrel-desktop.bundle", "com.vostrel.desktop\n"); }
};

// The entries as an uncompressed tar archive (pax).
std::vector<std::uint8_t> build_tar(std::vector<ArchiveEntry> const& entries);

// `bytes` compressed as one gzip member, by zlib.
std::vector<std::uint8_t> gzip(std::span<std::uint8_t const> bytes);

enum class Compression {
    Gzip,
    Bzip2,
    None,
};

// The entries as an update package: a compressed tar archive.
std::vector<std::uint8_t> build_package(std::vector<ArchiveEntry> const& entries, Compression compression = Compression::Gzip);

}
