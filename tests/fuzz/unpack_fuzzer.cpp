// libFuzzer target for the unpacker: arbitrary packages are unpacked into a
// fresh directory inside a scratch directory that also holds a sentinel
// file. Afterwards nothing but the unpack directory may have changed in the
// scratch directory, no symbolic link inside may lead out of the unpack
// directory, the sentinel may have gained no hard link, and the tree must
// be removable. The first input byte chooses whether the rest is the package
// itself or a tar archive that is gzip-compressed first (so that the fuzzer
// reaches the archive reader past the gzip checks).

#include "src/update/remove_tree.h"
#include "src/update/unpack.h"

#include <linux/openat2.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(char const* what, std::string const& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

struct Scratch {
    fs::path directory;
    fs::path sentinel;
    fs::path unpack;
};

Scratch const& scratch()
{
    // Never destroyed: the clean-up at exit still needs it.
    static Scratch const* const instance = [] {
        auto pattern = (fs::temp_directory_path() / "vostrel-unpack-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            fail("mkdtemp", pattern);
        auto* made = new Scratch { pattern, fs::path(pattern) / "sentinel", fs::path(pattern) / "unpack" };
        std::FILE* file = std::fopen(made->sentinel.c_str(), "w");
        std::fputs("outside", file);
        std::fclose(file);
        std::atexit([] { (void)vostrel::update::remove_tree(scratch().directory); });
        return made;
    }();
    return *instance;
}

std::vector<std::uint8_t> gzip(std::span<std::uint8_t const> bytes)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2", "");
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        fail("deflate", "");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Every symbolic link below the unpack directory must resolve inside it:
// the kernel follows it from there with RESOLVE_BENEATH, which refuses
// (EXDEV) a step out.
void check_links_stay_inside(Scratch const& where)
{
    int root = ::open(where.unpack.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(where.unpack, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        auto relative = it->path().lexically_relative(where.unpack).string();
        open_how how {};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd < 0 && errno == EXDEV)
            fail("a symbolic link leads out of the unpack directory", relative);
        if (fd >= 0)
            ::close(static_cast<int>(fd));
    }
    ::close(root);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto const& where = scratch();
    std::span<std::uint8_t const> rest(data + 1, size - 1);
    std::vector<std::uint8_t> package = (data[0] & 1) ? gzip(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());

    if (::mkdir(where.unpack.c_str(), 0700) != 0)
        fail("the unpack directory is left from the last input", where.unpack.string());
    auto result = vostrel::update::unpack_package(package, where.unpack);
    if (!result.ok() && result.error().kind != vostrel::ErrorKind::Unpack)
        fail("an unpacking failure of another kind", result.error().message);

    // Nothing beside the unpack directory changed.
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(where.directory))
        names.push_back(entry.path().filename().string());
    if (names.size() != 2)
        fail("something was written beside the unpack directory", std::to_string(names.size()) + " entries");
    struct stat sentinel {};
    if (::lstat(where.sentinel.c_str(), &sentinel) != 0 || !S_ISREG(sentinel.st_mode) || sentinel.st_nlink != 1 || sentinel.st_size != 7)
        fail("the sentinel outside was changed or linked", where.sentinel.string());
    check_links_stay_inside(where);

    auto removed = vostrel::update::remove_tree(where.unpack);
    if (!removed.ok())
        fail("the unpack directory could not be removed", removed.error().message);
    if (fs::exists(fs::symlink_status(where.unpack)))
        fail("the unpack directory is still there", where.unpack.string());
    return 0;
}
