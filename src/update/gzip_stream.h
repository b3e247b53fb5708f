#pragma once

// The update package's compressed bytes, read front to back, and its gzip
// layer: inflated as a stream, with every member's CRC-32 and length
// checked against its trailer (the archive reader would not check them).
// Used by the unpacker; one thread at a time per object.

#include "base/result.h"
#include "src/update/package_file.h"

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vostrel::update {

class PieceSource {
public:
    virtual ~PieceSource() = default;
    // The next piece; empty at the end.
    virtual Result<std::span<std::uint8_t const>> next() = 0;
};

// A package in memory, in pieces of 32 KiB.
class MemoryPieces final : public PieceSource {
public:
    explicit MemoryPieces(std::span<std::uint8_t const> package)
        : m_package(package)
    {
    }
    Result<std::span<std::uint8_t const>> next() override;

private:
    std::span<std::uint8_t const> m_package;
    std::size_t m_offset { 0 };
};

// A package in a file, in windows of a memory map.
class FilePieces final : public PieceSource {
public:
    explicit FilePieces(PackageFile const& package)
        : m_reader(package)
    {
    }
    Result<std::span<std::uint8_t const>> next() override;

private:
    PackageFile::Reader m_reader;
};

// Inflates the package's gzip data: one member or several, as gzip writes
// them, and zeros after the last (tar writers pad to a block; gzip ignores
// them too). Errors (ErrorKind::Unpack):
//   "the update package is empty"
//   "the update package is not gzip-compressed: it begins with the bzip2 signature" (and others)
//   "the update package is damaged: the CRC-32 of its contents does not match the gzip trailer"
//   "the update package is damaged: the length of its contents does not match the gzip trailer"
//   "the update package is damaged: its gzip data ends before the end of the stream"
//   "the update package is damaged: bytes that are not gzip data follow the end of its gzip data"
//   "the update package is damaged: its gzip data is invalid ({zlib's text})"
class GzipStream {
public:
    explicit GzipStream(PieceSource& source);
    ~GzipStream();
    GzipStream(GzipStream const&) = delete;
    GzipStream& operator=(GzipStream const&) = delete;

    // The next piece of the inflated stream, valid until the next call;
    // empty at the end.
    Result<std::span<std::uint8_t const>> read();
    // Reads the rest of the gzip data, so that every trailer is checked.
    Result<void> finish();

private:
    Result<void> refill();
    Error inflate_error(int status) const;

    PieceSource& m_source;
    z_stream m_stream {};
    bool m_initialised { false };
    bool m_input_done { false };
    bool m_member_ended { false };
    bool m_finished { false };
    // In the zeros after the last member.
    bool m_padding { false };
    // How many members ended so far.
    int m_members { 0 };
    std::vector<std::uint8_t> m_output;
};

}
