#include "src/update/gzip_stream.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vostrel::update {

namespace {

// The inflated stream is handed on in pieces of this size.
constexpr std::size_t inflate_buffer_size = 64 * 1024;
// An in-memory package is read in pieces of this size.
constexpr std::size_t memory_piece_size = 32 * 1024;

Error unpack_error(std::string message)
{
    return { ErrorKind::Unpack, std::move(message) };
}

// What a package that is not gzip-compressed begins with, for the message.
std::string not_gzip_reason(std::span<std::uint8_t const> start)
{
    auto begins_with = [&](std::string_view signature) {
        return start.size() >= signature.size() && std::equal(signature.begin(), signature.end(), start.begin(), [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (start.empty())
        return "the update package is empty";
    std::string prefix = "the update package is not gzip-compressed: ";
    if (begins_with("BZh"))
        return prefix + "it begins with the bzip2 signature";
    if (begins_with(std::string_view("\xFD" "7zXZ\0", 6)))
        return prefix + "it begins with the xz signature";
    if (begins_with("\x28\xB5\x2F\xFD"))
        return prefix + "it begins with the zstd signature";
    if (begins_with("PK\x03\x04"))
        return prefix + "it is a zip archive";
    if (start.size() >= 262 && std::string_view(reinterpret_cast<char const*>(start.data()) + 257, 5) == "ustar")
        return prefix + "it is an uncompressed tar archive";
    return prefix + "it does not begin with the gzip signature (1F 8B)";
}

}

Result<std::span<std::uint8_t const>> MemoryPieces::next()
{
    auto size = std::min(memory_piece_size, m_package.size() - m_offset);
    auto piece = m_package.subspan(m_offset, size);
    m_offset += size;
    return piece;
}

Result<std::span<std::uint8_t const>> FilePieces::next()
{
    auto piece = m_reader.next();
    if (!piece.ok())
        return unpack_error(piece.error().message);
    return piece;
}

GzipStream::GzipStream(PieceSource& source)
    : m_source(source)
{
    m_output.resize(inflate_buffer_size);
}

GzipStream::~GzipStream()
{
    if (m_initialised)
        inflateEnd(&m_stream);
}


Result<void> GzipStream::refill()
{
    if (m_stream.avail_in > 0 || m_input_done)
        return {};
    auto piece = m_source.next();
    if (!piece.ok())
        return piece.release_error();
    if (piece->empty()) {
        m_input_done = true;
        return {};
    }
    if (!m_initialised) {
        if (piece->size() < 2 || (*piece)[0] != 0x1F || (*piece)[1] != 0x8B)
            return unpack_error(not_gzip_reason(*piece));
        // 15 + 16: a gzip wrapper only, with the largest window.
        if (inflateInit2(&m_stream, 15 + 16) != Z_OK)
            return unpack_error("the update package cannot be inflated: out of memory");
        m_initialised = true;
    }
    m_stream.next_in = const_cast<Bytef*>(piece->data());
    m_stream.avail_in = static_cast<uInt>(piece->size());
    return {};
}

Error GzipStream::inflate_error(int status) const
{
    if (status == Z_MEM_ERROR)
        return unpack_error("the update package cannot be inflated: out of memory");
    std::string_view message = m_stream.msg ? m_stream.msg : "";
    if (message == "incorrect data check")
        return unpack_error("the update package is damaged: the CRC-32 of its contents does not match the gzip trailer");
    if (message == "incorrect length check")
        return unpack_error("the update package is damaged: the length of its contents does not match the gzip trailer");
    if (m_members > 0 && (message == "incorrect header check" || message == "unknown compression method"))
        return unpack_error("the update package is damaged: bytes that are not gzip data follow the end of its gzip data");
    return unpack_error("the update package is damaged: its gzip data is invalid (" + std::string(message.empty() ? "zlib error" : message) + ")");
}

Result<std::span<std::uint8_t const>> GzipStream::read()
{
    while (!m_finished) {
        VOSTREL_TRY_VOID(refill());
        if (!m_initialised)
            return unpack_error(not_gzip_reason({}));
        if (m_member_ended) {
            if (m_stream.avail_in == 0 && m_input_done) {
                m_finished = true;
                break;
            }
            if (m_stream.avail_in == 0)
                continue;
            // Zeros after the last member pad it to a block, as tar writers
            // do for tapes and pipes; gzip ignores them too. Anything else
            // must be another member.
            if (m_padding || m_stream.next_in[0] == 0) {
                m_padding = true;
                for (uInt i = 0; i < m_stream.avail_in; ++i) {
                    if (m_stream.next_in[i] != 0)
                        return unpack_error("the update package is damaged: bytes that are not gzip data follow the end of its gzip data");
                }
                m_stream.avail_in = 0;
                continue;
            }
            inflateReset(&m_stream);
            m_member_ended = false;
        }
        if (m_stream.avail_in == 0 && m_input_done)
            return unpack_error("the update package is damaged: its gzip data ends before the end of the stream");
        m_stream.next_out = m_output.data();
        m_stream.avail_out = static_cast<uInt>(m_output.size());
        int status = inflate(&m_stream, Z_NO_FLUSH);
        auto produced = m_output.size() - m_stream.avail_out;
        if (status == Z_STREAM_END) {
            m_member_ended = true;
            ++m_members;
        } else if (status == Z_BUF_ERROR && produced == 0 && m_stream.avail_in > 0) {
            // No progress with input and room for output: never loop on it.
            return inflate_error(Z_DATA_ERROR);
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return inflate_error(status);
        }
        if (produced > 0)
            return std::span<std::uint8_t const>(m_output.data(), produced);
    }
    return std::span<std::uint8_t const>(m_output.data(), 0);
}

Result<void> GzipStream::finish()
{
    while (true) {
        auto piece = read();
        if (!piece.ok())
            return piece.release_error();
        if (piece->empty())
            return {};
    }
}

}
