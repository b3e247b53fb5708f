// Downloads from a local HTTPS stand-in of the download server, and the
// whole road from an update record to the installed program.

#include "base/encoding/base64.h"
#include "base/url/url.h"
#include "src/update/download.h"
#include "src/update/update_record.h"
#include "tests/support/bounded_run.h"
#include "tests/support/https_server.h"
#include "tests/support/stalling_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_record.h"
#include "tests/update_install/archive_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using testing::HasSubstr;
namespace fs = std::filesystem;

UpdateRecord record_for(std::string const& url)
{
    auto record = test::update_record_for(URL::parse(url).release_value());
    record.transfer.adjust_client = test::TestCertificates::shared().trust_hook();
    return record;
}

std::string binary_body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + 7) % 256);
    return body;
}

// The whole contents of a package file, read back.
std::string contents_of(PackageFile const& package)
{
    std::string contents;
    PackageFile::Reader reader(package);
    while (true) {
        auto piece = reader.next();
        if (!piece.ok() || piece->empty())
            break;
        contents.append(reinterpret_cast<char const*>(piece->data()), piece->size());
    }
    return contents;
}


// The files in `directory` that this process holds open, named or not (a
// file without a name shows as "DIRECTORY/#123 (deleted)").
std::vector<std::string> files_open_in(fs::path const& directory)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc/self/fd", error)) {
        auto target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(directory.string() + "/"))
            found.push_back(target.string());
    }
    return found;
}

TEST(Download, WritesTheBodyToAFileWithoutANameHashingItOnTheWay)
{
    test::HttpsServer server;
    auto body = binary_body(3 * 1024 * 1024 + 17);
    server.respond("/vostrel-desktop.tar.gz", test::ScriptedResponse { 200, body, "application/gzip", {}, {} });
    test::TempDir directory("vostrel-download-");

    auto package = download_to(record_for(server.url("/vostrel-desktop.tar.gz")), directory.path());
    ASSERT_TRUE(package.ok()) << package.error().message;
    EXPECT_EQ(package->size(), body.size());
    EXPECT_EQ(contents_of(*package), body);
    std::array<std::uint8_t, 64> expected {};
    crypto_generichash(expected.data(), expected.size(), reinterpret_cast<std::uint8_t const*>(body.data()), body.size(), nullptr, 0);
    auto digest = package->digest();
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, expected);
    EXPECT_TRUE(fs::is_empty(directory.path())) << "the package file has a name";
    EXPECT_EQ(files_open_in(directory.path()).size(), 1u) << "the package is an open file without a name";
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("User-Agent"), "vostrel-updater/0.1.0");
}

TEST(Download, KeepsTheRecordsOwnAcceptHeaderAndExtraHeaders)
{
    test::HttpsServer server;
    server.respond("/package", test::ScriptedResponse { 200, "bytes", "application/octet-stream", {}, {} });
    auto record = record_for(server.url("/package"));
    record.transfer.headers = { { "accept", "application/x-gzip" }, { "X-Channel", "stable" } };

    test::TempDir directory("vostrel-download-");
    ASSERT_TRUE(download_to(record, directory.path()).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> accepts;
    for (auto const& header : requests[0].headers) {
        std::string name = header.name;
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "accept")
            accepts.push_back(header.value);
    }
    EXPECT_THAT(accepts, testing::ElementsAre("application/x-gzip"));
    EXPECT_EQ(requests[0].header("X-Channel"), "stable");
}

TEST(Download, AStatusOutsideTwoHundredsNamesCodeAndReasonInBackquotes)
{
    test::HttpsServer server;
    for (auto [status, text] : { std::pair { 404, "404 Not Found" }, std::pair { 503, "503 Service Unavailable" } }) {
        server.respond("/package", test::ScriptedResponse::status_only(status));
        auto package = download_to(record_for(server.url("/package")), fs::temp_directory_path());
        ASSERT_FALSE(package.ok());
        EXPECT_EQ(package.error().kind, ErrorKind::Download);
        EXPECT_EQ(package.error().message, std::string("`Download request failed with status: ") + text + "`");
    }
}

TEST(Download, ATransportFailureGivesTheClientsText)
{
    auto url = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/package";
    auto package = download_to(record_for(url), fs::temp_directory_path());
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().kind, ErrorKind::Download);
    EXPECT_THAT(package.error().message, HasSubstr(url));
}

TEST(Download, AServerCertificateNobodyTrustsIsRefused)
{
    test::HttpsServer server;
    server.respond("/package", test::ScriptedResponse { 200, "bytes", "application/octet-stream", {}, {} });
    auto record = record_for(server.url("/package"));
    record.transfer.adjust_client = {};
    auto package = download_to(record, fs::temp_directory_path());
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().kind, ErrorKind::Download);
}

// A server that never stops sending: the download stops at the size limit
// (lowered here to 64 MiB), with memory flat, and leaves no file behind.
TEST(Download, ABodyThatNeverEndsStopsAtTheSizeLimitWithMemoryFlat)
{
    test::HttpsServer server;
    test::ScriptedResponse endless;
    endless.endless_chunk = binary_body(64 * 1024);
    server.respond("/package", endless);
    test::TempDir directory("vostrel-download-");
    auto record = record_for(server.url("/package"));
    record.transfer.package_size_limit = 64 << 20;

    // A first, short download sets libcurl and OpenSSL up, so that what is
    // measured is the endless one.
    ASSERT_FALSE(download_to(record_for(server.url("/nothing")), directory.path()).ok());
    std::string report;
    auto growth = test::peak_growth_in_process([&] {
        auto package = download_to(record, directory.path());
        report = package.ok() ? "downloaded" : package.error().message;
    });
    EXPECT_EQ(report, "the update package is larger than 64 MiB");
    EXPECT_THAT(files_open_in(directory.path()), testing::IsEmpty()) << "the package file is still open";
    // AddressSanitizer keeps freed memory in quarantine (up to 256 MiB), so
    // its builds show no flat line; the behaviour is checked there all the
    // same.
    if (!test::built_with_address_sanitizer()) {
        EXPECT_LT(growth, 24u << 20) << "memory grew by " << (growth >> 20) << " MiB";
    }
    std::printf("peak memory grew by %.1f MiB while 64 MiB were refused\n", static_cast<double>(growth) / (1 << 20));
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(Download, AnAnnouncedLengthBeyondTheLimitIsRefusedBeforeWriting)
{
    test::HttpsServer server;
    server.respond("/package", test::ScriptedResponse { 200, binary_body(2 << 20), "application/gzip", {}, {} });
    auto record = record_for(server.url("/package"));
    record.transfer.package_size_limit = 1 << 20;
    auto package = download_to(record, fs::temp_directory_path());
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(), (Error { ErrorKind::Download, "the update package is larger than 1 MiB" }));
    // A body of exactly the limit is taken.
    record.transfer.package_size_limit = 2 << 20;
    EXPECT_TRUE(download_to(record, fs::temp_directory_path()).ok());
}

TEST(Download, TheLimitsAreAGibibyteAndAMinuteUnlessATestLowersThem)
{
    TransferSettings transfer;
    EXPECT_EQ(transfer.package_size_limit, 1ULL << 30);
    EXPECT_EQ(describe_size(transfer.package_size_limit), "1 GiB");
    EXPECT_EQ(transfer.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(describe_size(1500), "1500 bytes");
}

TEST(Download, AStalledBodyEndsTheDownload)
{
    test::StallingServer server(test::StallingServer::Behaviour::Trickle);
    auto record = record_for(server.url("/package"));
    record.transfer.stall_timeout = std::chrono::seconds(1);
    test::TempDir directory("vostrel-download-");
    auto package = download_to(record, directory.path());
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(),
        (Error { ErrorKind::Download, "error reading response body from url (" + server.url("/package") + "): no progress for 1 second (less than 1 KiB arrived)" }));
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(Download, ADirectoryThatCannotTakeTheFileIsNamed)
{
    test::HttpsServer server;
    server.respond("/package", test::ScriptedResponse { 200, "bytes", "application/octet-stream", {}, {} });
    auto package = download_to(record_for(server.url("/package")), "/nonexistent/directory");
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().kind, ErrorKind::Download);
    EXPECT_THAT(package.error().message, testing::StartsWith("could not create a temporary file in /nonexistent/directory: No such file or directory"));
    EXPECT_EQ(server.request_count(), 0u);
}

class DownloadAndInstall : public testing::Test {
protected:
    void SetUp() override
    {
        if (char const* old = std::getenv("TMPDIR"))
            m_old_tmpdir = old;
        setenv("TMPDIR", m_directory.path().c_str(), 1);
        fs::create_directories(m_location);
        test::write_file(m_location / "version", "0.1.0");
        test::write_file(m_location / "vostrel-desktop.bundle", "com.vostrel.desktop\n");
        auto package = test::build_package({
            test::ArchiveEntry::directory("vostrel-desktop/"),
            test::ArchiveEntry::marker(),
            test::ArchiveEntry::file("vostrel-desktop/version", "0.2.0"),
        });
        m_package.assign(package.begin(), package.end());
        test::write_file(m_directory / "package.tar.gz", m_package);
        m_server.respond("/vostrel-desktop.tar.gz", test::ScriptedResponse { 200, m_package, "application/gzip", {}, {} });
    }
    void TearDown() override
    {
        if (m_old_tmpdir)
            setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    UpdateRecord record(test::MinisignKey const& signer, test::MinisignKey const& trusted)
    {
        auto result = record_for(m_server.url("/vostrel-desktop.tar.gz"));
        result.signature = signer.sign_base64(m_directory / "package.tar.gz", test::SignatureFormat::Prehashed, "timestamp:1\tversion:0.2.0");
        result.public_key = trusted.public_key_base64();
        result.install_location = m_location;
        return result;
    }

    // The names in the base directory (TMPDIR).
    std::set<std::string> tree_names() const
    {
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator(m_directory.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempDir m_directory { "vostrel-download-" };
    fs::path m_location { m_directory / "vostrel-desktop" };
    std::string m_package;
    test::HttpsServer m_server;
    std::optional<std::string> m_old_tmpdir;
};

class NoAdministrator final : public ElevationRunner {
public:
    ElevationOutcome run_as_administrator(fs::path const&, std::vector<std::string> const&) override
    {
        ADD_FAILURE() << "the administrator was asked";
        return { ElevationOutcome::Status::Cancelled, {} };
    }
};

TEST_F(DownloadAndInstall, InstallsASignedPackageLeavingNoFile)
{
    test::MinisignKey key(m_directory.path(), "release");
    for (auto format : { test::SignatureFormat::Prehashed, test::SignatureFormat::Legacy }) {
        test::write_file(m_location / "version", "0.1.0");
        auto signed_record = record(key, key);
        signed_record.signature = key.sign_base64(m_directory / "package.tar.gz", format, "timestamp:1\tversion:0.2.0");
        auto before = tree_names();
        NoAdministrator no_administrator;
        auto result = download_and_install(signed_record, no_administrator);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(test::read_file(m_location / "version"), "0.2.0");
        // The bundle it replaced waits beside it until the new version has
        // started; nothing else is left.
        auto previous = m_location.parent_path() / "vostrel-desktop (previous version)";
        EXPECT_EQ(test::read_file(previous / "version"), "0.1.0");
        fs::remove_all(previous);
        EXPECT_EQ(tree_names(), before) << "a file is left in the base directory";
    }
}

TEST_F(DownloadAndInstall, ACorrectlySignedPackageWithoutTheMarkerIsRefused)
{
    test::MinisignKey key(m_directory.path(), "release");
    auto package = test::build_package({ test::ArchiveEntry::directory("vostrel-desktop/"), test::ArchiveEntry::file("vostrel-desktop/version", "0.2.0") });
    test::write_file(m_directory / "package.tar.gz", std::string(package.begin(), package.end()));
    m_server.respond("/vostrel-desktop.tar.gz", test::ScriptedResponse { 200, std::string(package.begin(), package.end()), "application/gzip", {}, {} });
    NoAdministrator no_administrator;
    auto result = download_and_install(record(key, key), no_administrator);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
        (Error { ErrorKind::Unpack, "the update package's top directory \"vostrel-desktop\" is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)" }));
    EXPECT_EQ(test::read_file(m_location / "version"), "0.1.0");
}

TEST_F(DownloadAndInstall, APackageSignedWithAnotherKeyChangesNothing)
{
    test::MinisignKey key(m_directory.path(), "release");
    test::MinisignKey other(m_directory.path(), "other");
    NoAdministrator no_administrator;
    auto result = download_and_install(record(other, key), no_administrator);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Signature);
    EXPECT_EQ(result.error().message, "The signature was created with a different key than the one provided");
    EXPECT_EQ(test::read_file(m_location / "version"), "0.1.0");
}

TEST_F(DownloadAndInstall, AnAnnouncedVersionOtherThanTheSignedOneChangesNothing)
{
    test::MinisignKey key(m_directory.path(), "release");
    auto tampered = record(key, key);
    tampered.version = "0.3.0";
    NoAdministrator no_administrator;
    auto result = download_and_install(tampered, no_administrator);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, testing::StartsWith("The update was signed for version 0.2.0 but the update endpoint announced version 0.3.0."));
    EXPECT_EQ(test::read_file(m_location / "version"), "0.1.0");
}

}
