#pragma once

// An update package held in a file rather than in memory: the download's
// unlinked temporary file, or a package file that vostrel-tool reads. The
// contents are read through windows of a memory map, so that memory stays
// flat whatever the package's size.
//
// Threads: one thread at a time per object.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace vostrel::update {

// The BLAKE2b-512 digest of a package, as prehashed minisign signatures
// ("ED") cover it.
using PackageDigest = std::array<std::uint8_t, 64>;

// A read-only memory map of a whole file; unmapped with the object.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    // Never a null pointer, also for an empty file.
    std::span<std::uint8_t const> bytes() const;

private:
    friend class PackageFile;
    void* m_address { nullptr };
    std::size_t m_size { 0 };
};

class PackageFile {
public:
    // An empty temporary file in `directory` that has no name (O_TMPFILE;
    // where the file system lacks it, mkstemp and an immediate unlink), so
    // that it goes with its descriptor, however the program ends. Fails
    // (ErrorKind::Download) with "could not create a temporary file in {}:
    // {os error}".
    static Result<PackageFile> create_unlinked(std::filesystem::path const& directory);
    // An existing file, read-only. Fails (ErrorKind::Io) with "could not
    // read {}: {os error}" (also for a directory or another file that is
    // not a regular file).
    static Result<PackageFile> open(std::filesystem::path const& path);

    PackageFile(PackageFile&&) noexcept;
    PackageFile& operator=(PackageFile&&) noexcept;
    ~PackageFile();

    // Appends to a file made by create_unlinked, hashing on the way. Fails
    // (ErrorKind::Download) with "could not write the update package: {os
    // error}" (a full disk among others).
    Result<void> append(std::span<std::uint8_t const> bytes);
    Result<void> append(std::string_view bytes);

    std::uint64_t size() const { return m_size; }
    int fd() const;

    // The digest of the whole contents: the one computed while appending,
    // or, for an opened file, read through once.
    Result<PackageDigest> digest() const;

    // The whole contents, mapped (for signatures over the package itself,
    // which are verified in one call).
    Result<MappedFile> map() const;

    // Reads the contents front to back, one window of a memory map at a
    // time; the previous window is unmapped when the next is taken.
    class Reader {
    public:
        explicit Reader(PackageFile const& file);
        Reader(Reader const&) = delete;
        Reader& operator=(Reader const&) = delete;
        ~Reader();
        // The next piece; empty at the end. Fails (ErrorKind::Io) with the
        // operating system's text.
        Result<std::span<std::uint8_t const>> next();

    private:
        void unmap();
        PackageFile const& m_file;
        std::uint64_t m_offset { 0 };
        void* m_window { nullptr };
        std::size_t m_window_size { 0 };
    };

private:
    struct State;
    explicit PackageFile(std::unique_ptr<State> state, std::uint64_t size);
    std::unique_ptr<State> m_state;
    std::uint64_t m_size { 0 };
};

}
