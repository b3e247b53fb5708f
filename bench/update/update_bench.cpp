// vostrel-update-bench [WORK_DIR]
//
// Prints, in one run, for a 64 MiB update package (an installed tree of
// mostly incompressible files, packaged by vostrel-tool and signed by
// minisign, prehashed and legacy):
//   - whole-process verification: `vostrel-tool verify` beside
//     `minisign -V`, the ratio and each one's peak memory;
//   - our verification inside the process, from the file;
//   - installation, whole processes, on the program's own bundle (as
//     `cmake --install --strip` lays it out from the build this benchmark belongs
//     to) and on the 64 MiB package: `vostrel-tool install` (verification
//     and installation over an old bundle) beside `minisign -V` followed by
//     `tar -xzf`, and by `bsdtar -xzf` (libarchive's tar, as ours reads the
//     package with libarchive), each into a fresh directory on the same file
//     system, and the ratios;
// and for a 200 MB package served by a local HTTPS server, the peak memory
// of a process that downloads, verifies and installs it as the update task
// does (prehashed and legacy signatures).
//
// Each time is the median of several runs. The targets: `vostrel-tool
// verify` at most 0.9 times `minisign -V` for prehashed signatures,
// installation within 1.2 times `minisign -V && tar -xzf`, peak memory under 40 MB while
// downloading and installing whatever the package's size. It prints; it
// asserts nothing. WORK_DIR defaults to the system's temporary directory;
// it must have room for about 1.5 GB.

#include "base/encoding/base64.h"
#include "src/update/download.h"
#include "src/update/install.h"
#include "src/update/package_file.h"
#include "src/update/update_record.h"
#include "src/update/verify.h"
#include "tests/support/https_server.h"
#include "tests/support/update_record.h"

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 5;
constexpr int process_runs = 11;

struct ProcessRun {
    int status { -1 };
    double milliseconds { 0 };
};

ProcessRun run_process(std::vector<std::string> const& argv, bool quiet = true)
{
    std::vector<char*> arguments;
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessRun result;
    result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int run(std::vector<std::string> const& argv)
{
    return run_process(argv).status;
}

void must(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "vostrel-update-bench: %s failed\n", what);
        std::exit(1);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    return median(times);
}

// The median time and the largest peak memory of a command run many times,
// one after the other, the first run not counted (it warms the caches).
struct ProcessFigures {
    double milliseconds;
    double peak_mib;
};

// The peak resident memory of a command, in MiB, as `/usr/bin/time`
// reports it. (A process spawned from this one would be charged with this
// one's memory too: the kernel counts the peak of the memory a process had
// before it ran another program.)
double peak_mib(std::vector<std::string> const& argv, fs::path const& work, char const* what)
{
    auto report = work / "time.txt";
    std::vector<std::string> timed { "/usr/bin/time", "-f", "%M", "-o", report.string() };
    timed.insert(timed.end(), argv.begin(), argv.end());
    must(run_process(timed, false).status == 0, what);
    std::ifstream stream(report);
    long kib = 0;
    stream >> kib;
    return static_cast<double>(kib) / 1024;
}

ProcessFigures process_figures(std::vector<std::string> const& argv, fs::path const& work, char const* what)
{
    must(run_process(argv).status == 0, what);
    std::vector<double> times;
    for (int i = 0; i < process_runs; ++i) {
        auto result = run_process(argv);
        must(result.status == 0, what);
        times.push_back(result.milliseconds);
    }
    return { median(times), peak_mib(argv, work, what) };
}

std::string read_text(fs::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::string text(fs::file_size(path), '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// A tree whose package is about `mebibytes` MiB: incompressible files of
// 1 MiB, a compressible 8 MiB file and 500 small files in nested
// directories.
void make_tree(fs::path const& root, int mebibytes)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    fs::create_directories(root / "lib");
    for (int i = 0; i < mebibytes - 1; ++i) {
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

void make_old_bundle(fs::path const& location)
{
    fs::remove_all(location);
    fs::create_directories(location);
    std::ofstream(location / "old") << "old";
    std::ofstream(location / "vostrel-desktop.bundle") << "com.vostrel.desktop\n";
}

struct Package {
    fs::path file;
    fs::path prehashed_signature;
    fs::path legacy_signature;
};

Package make_package(fs::path const& work, std::string const& name, int mebibytes, fs::path const& secret_key)
{
    auto tree = work / (name + "-tree") / "vostrel-desktop";
    make_tree(tree, mebibytes);
    Package package { work / (name + ".tar.gz"), work / (name + ".tar.gz.minisig"), work / (name + ".tar.gz.legacy.minisig") };
    must(run({ VOSTREL_TOOL_PATH, "package", tree.string(), package.file.string() }) == 0, "vostrel-tool package");
    fs::remove_all(tree.parent_path());
    must(run({ "minisign", "-S", "-s", secret_key.string(), "-m", package.file.string(), "-x", package.prehashed_signature.string(), "-t", "timestamp:0\tversion:0.2.0" }) == 0,
        "minisign -S");
    must(run({ "minisign", "-S", "-l", "-s", secret_key.string(), "-m", package.file.string(), "-x", package.legacy_signature.string(), "-t", "timestamp:0\tversion:0.2.0" })
            == 0,
        "minisign -S -l");
    return package;
}

// The child's part of the download figure: downloads, verifies and installs
// as the update task does, exits 0 on success.
int download_and_install_child(char** argv)
{
    // argv: URL CA_FILE LOCATION SIGNATURE_FILE PUBLIC_KEY_FILE
    auto url = vostrel::URL::parse(argv[0]);
    if (!url.ok())
        return 2;
    auto record = vostrel::test::update_record_for(url.release_value());
    std::string ca = argv[1];
    record.transfer.adjust_client = [ca](vostrel::http::ClientOptions& options) { options.set_ca_file(ca); };
    record.install_location = argv[2];
    record.signature = vostrel::encoding::encode_base64(read_text(argv[3]));
    record.public_key = vostrel::encoding::encode_base64(read_text(argv[4]));
    auto result = vostrel::update::download_and_install(record);
    if (!result.ok()) {
        std::fprintf(stderr, "vostrel-update-bench: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--download-and-install") == 0)
        return download_and_install_child(argv + 2);
    must(sodium_init() >= 0, "sodium_init");
    auto self = fs::read_symlink("/proc/self/exe");
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (base / "vostrel-update-bench-XXXXXX").string();
    must(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    fs::path work = pattern;
    // The installation's temporary directories go beside the install
    // location, on the same file system as tar's fresh directories.
    setenv("TMPDIR", work.c_str(), 1);

    auto public_key = work / "bench.pub";
    auto secret_key = work / "bench.key";
    must(run({ "minisign", "-G", "-W", "-f", "-p", public_key.string(), "-s", secret_key.string() }) == 0, "minisign -G");
    auto key = vostrel::encoding::encode_base64(read_text(public_key));

    auto package = make_package(work, "package-64", 64, secret_key);
    std::printf("package: %.1f MiB (%s)\n", static_cast<double>(fs::file_size(package.file)) / (1 << 20), package.file.c_str());

    // Verification, whole processes: ours and minisign, each reading the
    // file itself.
    for (auto const& [name, signature] : { std::pair { "prehashed", package.prehashed_signature }, std::pair { "legacy", package.legacy_signature } }) {
        auto ours = process_figures({ VOSTREL_TOOL_PATH, "verify", package.file.string(), signature.string(), "--public-key", public_key.string(), "--version", "0.2.0" },
            work, "vostrel-tool verify");
        auto theirs = process_figures({ "minisign", "-V", "-q", "-p", public_key.string(), "-m", package.file.string(), "-x", signature.string() }, work, "minisign -V");
        std::printf("verification (%s), whole process: vostrel-tool verify %.1f ms, %.1f MiB peak; minisign -V %.1f ms, %.1f MiB peak; ratio %.2f%s\n", name,
            ours.milliseconds, ours.peak_mib, theirs.milliseconds, theirs.peak_mib, ours.milliseconds / theirs.milliseconds,
            std::string_view(name) == "prehashed" ? " (target at most 0.90)" : "");
    }

    // Verification inside the process, from the file.
    for (auto const& [name, signature_file] : { std::pair { "prehashed", package.prehashed_signature }, std::pair { "legacy", package.legacy_signature } }) {
        auto signature = vostrel::encoding::encode_base64(read_text(signature_file));
        double ms = median_ms([] { }, [&] {
            auto opened = vostrel::update::PackageFile::open(package.file);
            must(opened.ok(), "open the package");
            must(vostrel::update::verify_package(*opened, { signature, key, "0.2.0", vostrel::update::SignedVersionRule::Optional }).ok(), "verify");
        });
        std::printf("verification (%s), in the process from the file: %.1f ms\n", name, ms);
    }

    // Installation, whole processes: ours over a small old bundle, beside
    // minisign's verification followed by tar or bsdtar into a fresh
    // directory; all write to the same file system and start warm (the
    // first run is not counted).
    auto location = work / "opt" / "vostrel-desktop";
    int counter = 0;
    auto own_bundle = work / "bundle-tree" / "vostrel-desktop";
    must(run({ "cmake", "--install", VOSTREL_BENCH_BUILD_DIR, "--prefix", own_bundle.string(), "--strip" }) == 0, "cmake --install");
    Package bundle { work / "bundle.tar.gz", work / "bundle.tar.gz.minisig", {} };
    must(run({ VOSTREL_TOOL_PATH, "package", own_bundle.string(), bundle.file.string() }) == 0, "vostrel-tool package");
    fs::remove_all(own_bundle.parent_path());
    must(run({ "minisign", "-S", "-s", secret_key.string(), "-m", bundle.file.string(), "-x", bundle.prehashed_signature.string(), "-t", "timestamp:0\tversion:0.2.0" }) == 0,
        "minisign -S");
    bool const have_bsdtar = run({ "bsdtar", "--version" }) == 0;
    if (!have_bsdtar)
        std::printf("bsdtar is not installed (apt-get install libarchive-tools): no bsdtar figure\n");
    for (auto const* subject : { &bundle, &package }) {
        auto const& p = *subject;
        auto fresh = [&] {
            auto dir = work / ("tar-" + std::to_string(counter++));
            fs::create_directories(dir);
            return dir;
        };
        auto timed = [&](std::function<void()> const& before, std::function<double()> const& measure) {
            before();
            (void)measure();
            std::vector<double> times;
            for (int i = 0; i < process_runs; ++i) {
                before();
                times.push_back(measure());
            }
            return median(times);
        };
        auto verify = [&] {
            auto verified = run_process({ "minisign", "-V", "-q", "-p", public_key.string(), "-m", p.file.string(), "-x", p.prehashed_signature.string() });
            must(verified.status == 0, "minisign -V");
            return verified.milliseconds;
        };
        double ours = timed([&] { make_old_bundle(location); }, [&] {
            auto installed = run_process({ VOSTREL_TOOL_PATH, "install", p.file.string(), p.prehashed_signature.string(), location.string(), "--public-key",
                public_key.string(), "--version", "0.2.0" });
            must(installed.status == 0, "vostrel-tool install");
            return installed.milliseconds;
        });
        must(fs::exists(location / "vostrel-desktop.bundle") && !fs::exists(location / "old"), "the installed tree");
        fs::path dir;
        auto next_dir = [&] {
            if (!dir.empty())
                fs::remove_all(dir);
            dir = fresh();
        };
        double with_tar = timed(next_dir, [&] {
            double verified = verify();
            auto unpacked = run_process({ "tar", "-xzf", p.file.string(), "-C", dir.string() });
            must(unpacked.status == 0, "tar -xzf");
            return verified + unpacked.milliseconds;
        });
        double with_bsdtar = 0;
        if (have_bsdtar) {
            with_bsdtar = timed(next_dir, [&] {
                double verified = verify();
                auto unpacked = run_process({ "bsdtar", "-xzf", p.file.string(), "-C", dir.string() });
                must(unpacked.status == 0, "bsdtar -xzf");
                return verified + unpacked.milliseconds;
            });
        }
        fs::remove_all(dir);
        std::printf("installation, whole processes, %s (%.1f MiB package): vostrel-tool install %.1f ms; minisign -V && tar -xzf %.1f ms, "
                    "ratio %.2f (target at most 1.20)",
            subject == &bundle ? "the program's own bundle" : "the 64 MiB package", static_cast<double>(fs::file_size(p.file)) / (1 << 20), ours,
            with_tar, ours / with_tar);
        if (have_bsdtar)
            std::printf("; minisign -V && bsdtar -xzf %.1f ms, ratio %.2f", with_bsdtar, ours / with_bsdtar);
        std::printf("\n");
        fs::remove_all(location);
    }
    fs::remove_all(work / "opt");
    fs::remove(package.file);

    // Downloading, verifying and installing a 200 MB package from a local
    // HTTPS server, in a process of its own whose peak memory is measured.
    auto large = make_package(work, "package-200", 200, secret_key);
    fs::remove(secret_key);
    {
        vostrel::test::TestCertificates certificates;
        vostrel::test::HttpsServer server(vostrel::test::Transport::Tls, certificates);
        server.respond("/vostrel-desktop-0.2.0.tar.gz", vostrel::test::ScriptedResponse { 200, read_text(large.file), "application/gzip", {}, {} });
        std::printf("package: %.1f MB (%s), served from %s\n", static_cast<double>(fs::file_size(large.file)) / 1e6, large.file.c_str(), server.origin().c_str());
        for (auto const& [name, signature] : { std::pair { "prehashed", large.prehashed_signature }, std::pair { "legacy", large.legacy_signature } }) {
            make_old_bundle(location);
            auto start = Clock::now();
            auto peak = peak_mib({ self.string(), "--download-and-install", server.url("/vostrel-desktop-0.2.0.tar.gz"), certificates.ca_file().string(),
                                     location.string(), signature.string(), public_key.string() },
                work, "download and install");
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            must(fs::file_size(location / "lib" / "part198.so") == (1 << 20), "the installed tree");
            std::printf("download, verification and installation (%s): %.0f ms, peak memory %.1f MB%s\n", name, ms, peak * (1 << 20) / 1e6,
                std::string_view(name) == "prehashed" ? " (target under 40 MB)" : " (the memory map of the package counts as resident while it is verified)");
        }
    }

    fs::remove_all(work);
    return 0;
}
