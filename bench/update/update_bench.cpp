// vostrel-update-bench [WORK_DIR]
//
// Builds a 64 MiB update package (an installed tree of mostly incompressible
// files, packaged by vostrel-tool and signed by minisign), then prints in
// one run: our verification time beside `minisign -V`, our installation
// time beside `tar -xzf` into a fresh directory on the same file system,
// the ratios, and the peak memory of a process during installation. Each
// time is the median of five runs. The targets: verification no slower than
// minisign, installation within 1.2 times tar. WORK_DIR defaults to the
// system's temporary directory; it must have room for about 400 MiB.

#include "base/encoding/base64.h"
#include "src/update/install.h"
#include "src/update/verify.h"

#include <sodium.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 5;

int run(std::vector<std::string> const& argv)
{
    std::vector<char*> arguments;
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "vostrel-update-bench: %s failed\n", what);
        std::exit(1);
    }
}

double median_ms(std::function<void()> const& before, std::function<void()> const& timed)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before();
        auto start = Clock::now();
        timed();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<std::uint8_t> read_bytes(fs::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(path));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string read_text(fs::path const& path)
{
    auto bytes = read_bytes(path);
    return { bytes.begin(), bytes.end() };
}

// A tree whose package is about 64 MiB: 63 incompressible files of 1 MiB,
// a compressible 8 MiB file and 500 small files in nested directories.
void make_tree(fs::path const& root)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    fs::create_directories(root / "lib");
    for (int i = 0; i < 63; ++i) {
        randombytes_buf(buffer.data(), buffer.size());
        std::ofstream(root / "lib" / ("part" + std::to_string(i) + ".so"), std::ios::binary)
            .write(reinterpret_cast<char const*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    }
    std::ofstream text(root / "lib" / "strings.txt");
    for (int i = 0; i < 8 * 1024 * 1024 / 32; ++i)
        text << "line " << i * 7919 % 100003 << " of the resources\n";
    for (int d = 0; d < 20; ++d) {
        auto directory = root / "share" / ("d" + std::to_string(d));
        fs::create_directories(directory);
        for (int f = 0; f < 25; ++f)
            std::ofstream(directory / ("f" + std::to_string(f) + ".json")) << "{\"entry\": " << d * 100 + f << "}\n";
    }
}

// Peak resident memory of a child process that loads the package and
// installs it, and its resident memory just before installing.
std::pair<long, long> installation_memory(fs::path const& package_file, fs::path const& location)
{
    int fds[2];
    must(pipe(fds) == 0, "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto package = read_bytes(package_file);
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        auto result = vostrel::update::install_package(package, location);
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        long values[2] = { result.ok() ? after.ru_maxrss : -1, before.ru_maxrss };
        (void)!::write(fds[1], values, sizeof values);
        _exit(0);
    }
    ::close(fds[1]);
    long values[2] = { -1, -1 };
    (void)!::read(fds[0], values, sizeof values);
    ::close(fds[0]);
    waitpid(pid, nullptr, 0);
    return { values[0], values[1] };
}

}

int main(int argc, char** argv)
{
    must(sodium_init() >= 0, "sodium_init");
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (base / "vostrel-update-bench-XXXXXX").string();
    must(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    fs::path work = pattern;
    // The installation's temporary directories go beside the install
    // location, on the same file system as tar's fresh directories.
    setenv("TMPDIR", work.c_str(), 1);

    auto tree = work / "tree" / "vostrel-desktop";
    make_tree(tree);
    auto package_file = work / "vostrel-desktop.tar.gz";
    must(run({ VOSTREL_TOOL_PATH, "package", tree.string(), package_file.string() }) == 0, "vostrel-tool package");
    auto public_key = work / "bench.pub";
    auto secret_key = work / "bench.key";
    auto signature_file = work / "vostrel-desktop.tar.gz.minisig";
    must(run({ "minisign", "-G", "-W", "-f", "-p", public_key.string(), "-s", secret_key.string() }) == 0, "minisign -G");
    must(run({ "minisign", "-S", "-s", secret_key.string(), "-m", package_file.string(), "-x", signature_file.string(), "-t", "timestamp:0\tversion:0.2.0" }) == 0,
        "minisign -S");

    auto package = read_bytes(package_file);
    auto signature = vostrel::encoding::encode_base64(read_text(signature_file));
    auto key = vostrel::encoding::encode_base64(read_text(public_key));
    std::printf("package: %.1f MiB (%s)\n", static_cast<double>(package.size()) / (1 << 20), package_file.c_str());

    // Verification: ours on the package in memory, and ours reading the file
    // first, beside minisign, which reads the file itself.
    auto nothing = [] { };
    double ours_in_memory = median_ms(nothing, [&] {
        must(vostrel::update::verify_package(package, { signature, key, "0.2.0", vostrel::update::SignedVersionRule::Optional }).ok(), "verify");
    });
    double ours_with_read = median_ms(nothing, [&] {
        auto bytes = read_bytes(package_file);
        must(vostrel::update::verify_package(bytes, { signature, key, "0.2.0", vostrel::update::SignedVersionRule::Optional }).ok(), "verify");
    });
    double minisign_ms = median_ms(nothing, [&] {
        must(run({ "minisign", "-V", "-q", "-p", public_key.string(), "-m", package_file.string(), "-x", signature_file.string() }) == 0, "minisign -V");
    });
    // The updater verifies the downloaded package in memory; minisign has to
    // read it from the file.
    std::printf("verification: ours %.1f ms (package in memory), %.1f ms (reading the file first); minisign -V %.1f ms; ratio %.2f (%.2f reading)\n",
        ours_in_memory, ours_with_read, minisign_ms, ours_in_memory / minisign_ms, ours_with_read / minisign_ms);

    // Installation over a small old bundle, beside tar into a fresh
    // directory; both write to the same file system and start warm.
    auto location = work / "opt" / "vostrel-desktop";
    int counter = 0;
    double install_ms = median_ms(
        [&] {
            fs::remove_all(work / "opt");
            fs::create_directories(location);
            std::ofstream(location / "old") << "old";
        },
        [&] { must(vostrel::update::install_package(package, location).ok(), "install"); });
    must(fs::file_size(location / "lib" / "part62.so") == (1 << 20) && !fs::exists(location / "old"), "the installed tree");
    fs::path tar_dir;
    double tar_ms = median_ms(
        [&] {
            if (!tar_dir.empty())
                fs::remove_all(tar_dir);
            tar_dir = work / ("tar-" + std::to_string(counter++));
            fs::create_directories(tar_dir);
        },
        [&] { must(run({ "tar", "-xzf", package_file.string(), "-C", tar_dir.string() }) == 0, "tar -xzf"); });
    std::printf("installation: ours %.1f ms; tar -xzf %.1f ms; ratio %.2f\n", install_ms, tar_ms, install_ms / tar_ms);

    fs::remove_all(work / "opt");
    fs::create_directories(location);
    auto [peak, before] = installation_memory(package_file, location);
    std::printf("peak resident memory during installation: %.1f MiB (%.1f MiB before it began, the package in memory included)\n",
        static_cast<double>(peak) / 1024, static_cast<double>(before) / 1024);

    fs::remove_all(work);
    return 0;
}
