#include "tests/update_install/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>

namespace vostrel::test {

namespace {

la_ssize_t append(archive*, void* client_data, void const* buffer, std::size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(client_data);
    auto const* bytes = static_cast<std::uint8_t const*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

void check(archive* writer, int status)
{
    if (status < ARCHIVE_WARN) {
        std::fprintf(stderr, "archive writer: %s\n", archive_error_string(writer));
        std::abort();
    }
}

std::vector<std::uint8_t> write_archive(std::vector<ArchiveEntry> const& entries, Compression compression)
{
    std::vector<std::uint8_t> out;
    archive* writer = archive_write_new();
    if (compression == Compression::Gzip) {
        check(writer, archive_write_add_filter_gzip(writer));
        // No time in the gzip header: the same entries give the same bytes
        // in every second, so a package signed once and built again
        // verifies.
        check(writer, archive_write_set_filter_option(writer, "gzip", "timestamp", nullptr));
    } else if (compression == Compression::Bzip2)
        check(writer, archive_write_add_filter_bzip2(writer));
    check(writer, archive_write_set_format_pax_restricted(writer));
    check(writer, archive_write_open(writer, &out, nullptr, append, nullptr));
    for (auto const& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_mtime(entry, item.mtime, 0);
        archive_entry_set_perm(entry, item.mode);
        switch (item.type) {
        case ArchiveEntry::Type::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case ArchiveEntry::Type::Sparse:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.size));
            // One hole from the start to the end.
            archive_entry_sparse_add_entry(entry, static_cast<la_int64_t>(item.size), 0);
            break;
        case ArchiveEntry::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.c_str());
            break;
        case ArchiveEntry::Type::HardLink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.c_str());
            archive_entry_set_size(entry, 0);
            break;
        case ArchiveEntry::Type::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case ArchiveEntry::Type::CharacterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        check(writer, archive_write_header(writer, entry));
        if (item.type == ArchiveEntry::Type::File && !item.data.empty())
            archive_write_data(writer, item.data.data(), item.data.size());
        if (item.type == ArchiveEntry::Type::Sparse)
            archive_write_data(writer, "", 0);
        archive_entry_free(entry);
    }
    check(writer, archive_write_close(writer));
    archive_write_free(writer);
    return out;
}

}

std::vector<std::uint8_t> build_tar(std::vector<ArchiveEntry> const& entries)
{
    return write_archive(entries, Compression::None);
}

std::vector<std::uint8_t> gzip(std::span<std::uint8_t const> bytes)
{
    z_stream stream {};
    // 15 + 16: a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<std::uint8_t> build_package(std::vector<ArchiveEntry> const& entries, Compression compression)
{
    return write_archive(entries, compression);
}

}
