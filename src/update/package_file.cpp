#include "src/update/package_file.h"

#include "src/update/file_descriptor.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vostrel::update {

namespace {

// Windows of the memory map: large enough that mapping costs nothing
// beside hashing and inflating, small enough that memory stays flat.
constexpr std::size_t window_size = 8 * 1024 * 1024;

// What an empty span points at, so that no null pointer reaches libsodium
// or zlib.
constexpr std::uint8_t nothing[1] = { 0 };

// The digest of a file read through a memory map. Hashing is what takes the
// time; a helper thread brings the pages into the map ahead of it (page
// cache to page tables), so that the hashing thread seldom waits for a
// fault. (Unmapping behind the hashing would keep the resident size down
// but costs more than the page copies it saves; this is the maintainer
// tool's road, the program's download hashes as the bytes arrive.)
Result<void> hash_file(int fd, std::uint64_t size, PackageDigest& digest)
{
    constexpr std::size_t chunk = 2 * 1024 * 1024;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    if (size == 0) {
        crypto_generichash_final(&state, digest.data(), digest.size());
        return {};
    }
    if (size > SIZE_MAX)
        return Error { ErrorKind::Io, "the update package is too large to map" };
    auto length = static_cast<std::size_t>(size);
    void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED)
        return Error { ErrorKind::Io, "could not read the update package: " + os_error_text(errno) };
    auto* bytes = static_cast<std::uint8_t*>(address);
    (void)madvise(address, length, MADV_SEQUENTIAL);

    std::atomic<bool> stop { false };
    std::thread populate([&] {
        // Faults would bring the pages in all the same; an older kernel
        // without MADV_POPULATE_READ leaves them to the faults.
        for (std::size_t offset = 0; offset < length && !stop; offset += chunk)
            (void)madvise(bytes + offset, std::min(chunk, length - offset), MADV_POPULATE_READ);
    });
    for (std::size_t offset = 0; offset < length; offset += chunk)
        crypto_generichash_update(&state, bytes + offset, std::min(chunk, length - offset));
    stop = true;
    populate.join();
    munmap(address, length);
    crypto_generichash_final(&state, digest.data(), digest.size());
    return {};
}

}

struct PackageFile::State {
    FileDescriptor fd;
    // Only for a file being written: the digest of what was appended.
    std::unique_ptr<crypto_generichash_state> hash;
    std::optional<PackageDigest> digest;
};

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        if (m_address)
            munmap(m_address, m_size);
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (m_address)
        munmap(m_address, m_size);
}

std::span<std::uint8_t const> MappedFile::bytes() const
{
    if (!m_address)
        return { nothing, 0 };
    return { static_cast<std::uint8_t const*>(m_address), m_size };
}

PackageFile::PackageFile(std::unique_ptr<State> state, std::uint64_t size)
    : m_state(std::move(state))
    , m_size(size)
{
}

PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

int PackageFile::fd() const
{
    return m_state->fd.get();
}

Result<PackageFile> PackageFile::create_unlinked(std::filesystem::path const& directory)
{
    auto failure = [&](int error) {
        return Error { ErrorKind::Download, "could not create a temporary file in " + directory.string() + ": " + os_error_text(error) };
    };
    if (sodium_init() < 0)
        return Error { ErrorKind::Download, "libsodium could not be initialised" };
    FileDescriptor fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return failure(errno);
        // No O_TMPFILE on this file system: a name, unlinked at once.
        std::string pattern = (directory / "vostrel-update-package-XXXXXX").string();
        fd = FileDescriptor(mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd.valid())
            return failure(errno);
        if (::unlink(pattern.c_str()) != 0)
            return failure(errno);
    }
    auto state = std::make_unique<State>();
    state->fd = std::move(fd);
    state->hash = std::make_unique<crypto_generichash_state>();
    crypto_generichash_init(state->hash.get(), nullptr, 0, crypto_generichash_BYTES_MAX);
    return PackageFile(std::move(state), 0);
}

Result<PackageFile> PackageFile::open(std::filesystem::path const& path)
{
    auto failure = [&](int error) { return Error { ErrorKind::Io, "could not read " + path.string() + ": " + os_error_text(error) }; };
    if (sodium_init() < 0)
        return Error { ErrorKind::Io, "libsodium could not be initialised" };
    // O_NONBLOCK: a FIFO must not hold the tool up; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return failure(errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return failure(errno);
    if (S_ISDIR(status.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(status.st_mode))
        return Error { ErrorKind::Io, "could not read " + path.string() + ": it is not a regular file" };
    auto state = std::make_unique<State>();
    state->fd = std::move(fd);
    return PackageFile(std::move(state), static_cast<std::uint64_t>(status.st_size));
}

Result<void> PackageFile::append(std::span<std::uint8_t const> bytes)
{
    if (!m_state->hash)
        return Error { ErrorKind::Download, "could not write the update package: the file was opened for reading" };
    auto const* data = bytes.data();
    auto left = bytes.size();
    while (left > 0) {
        auto written = ::write(m_state->fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error { ErrorKind::Download, "could not write the update package: " + os_error_text(errno) };
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (!bytes.empty())
        crypto_generichash_update(m_state->hash.get(), bytes.data(), bytes.size());
    m_size += bytes.size();
    m_state->digest.reset();
    return {};
}

Result<void> PackageFile::append(std::string_view bytes)
{
    return append(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

Result<PackageDigest> PackageFile::digest() const
{
    if (m_state->digest)
        return *m_state->digest;
    PackageDigest digest {};
    if (m_state->hash) {
        // Finishing consumes the state; a copy keeps appending possible.
        auto finished = *m_state->hash;
        crypto_generichash_final(&finished, digest.data(), digest.size());
    } else {
        auto hashed = hash_file(m_state->fd.get(), m_size, digest);
        if (!hashed.ok())
            return hashed.release_error();
    }
    m_state->digest = digest;
    return digest;
}

Result<MappedFile> PackageFile::map() const
{
    MappedFile mapped;
    if (m_size == 0)
        return mapped;
    if (m_size > SIZE_MAX)
        return Error { ErrorKind::Io, "the update package is too large to map" };
    void* address = mmap(nullptr, static_cast<std::size_t>(m_size), PROT_READ, MAP_PRIVATE, m_state->fd.get(), 0);
    if (address == MAP_FAILED)
        return Error { ErrorKind::Io, "could not map the update package: " + os_error_text(errno) };
    (void)madvise(address, static_cast<std::size_t>(m_size), MADV_SEQUENTIAL);
    mapped.m_address = address;
    mapped.m_size = static_cast<std::size_t>(m_size);
    return mapped;
}

PackageFile::Reader::Reader(PackageFile const& file)
    : m_file(file)
{
}

PackageFile::Reader::~Reader()
{
    unmap();
}

void PackageFile::Reader::unmap()
{
    if (m_window)
        munmap(m_window, m_window_size);
    m_window = nullptr;
    m_window_size = 0;
}

Result<std::span<std::uint8_t const>> PackageFile::Reader::next()
{
    unmap();
    if (m_offset >= m_file.size())
        return std::span<std::uint8_t const>(nothing, 0);
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(window_size, m_file.size() - m_offset));
    // MAP_POPULATE reads the whole window in at once, which is faster than
    // a page fault per page.
    void* window = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, m_file.fd(), static_cast<off_t>(m_offset));
    if (window == MAP_FAILED)
        return Error { ErrorKind::Io, "could not read the update package: " + os_error_text(errno) };
    m_window = window;
    m_window_size = size;
    m_offset += size;
    return std::span<std::uint8_t const>(static_cast<std::uint8_t const*>(window), size);
}

}
