// Downloads from a local HTTPS stand-in of the download server, and the
// whole road from an update record to the installed program.

#include "base/encoding/base64.h"
#include "base/url/url.h"
#include "src/update/download.h"
#include "src/update/update_record.h"
#include "tests/support/https_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/update_install/archive_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using testing::HasSubstr;
namespace fs = std::filesystem;

UpdateRecord record_for(std::string const& url)
{
    UpdateRecord record {
        .current_version = "0.1.0",
        .version = "0.2.0",
        .download_url = URL::parse(url).release_value(),
        .signature = {},
        .date = {},
        .body = {},
        .raw_json = {},
        .transfer = {},
        .insecure_transport = false,
        .require_signed_version = false,
        .public_key = {},
        .install_location = {},
    };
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

TEST(Download, ReadsTheWholeBodyAndAsksForOctetStreams)
{
    test::HttpsServer server;
    auto body = binary_body(3 * 1024 * 1024 + 17);
    server.respond("/vostrel-desktop.tar.gz", test::ScriptedResponse { 200, body, "application/gzip", {}, {} });

    auto package = download(record_for(server.url("/vostrel-desktop.tar.gz")));
    ASSERT_TRUE(package.ok()) << package.error().message;
    EXPECT_EQ(std::string(package->begin(), package->end()), body);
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

    ASSERT_TRUE(download(record).ok());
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
        auto package = download(record_for(server.url("/package")));
        ASSERT_FALSE(package.ok());
        EXPECT_EQ(package.error().kind, ErrorKind::Download);
        EXPECT_EQ(package.error().message, std::string("`Download request failed with status: ") + text + "`");
    }
}

TEST(Download, ATransportFailureGivesTheClientsText)
{
    auto url = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/package";
    auto package = download(record_for(url));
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
    auto package = download(record);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().kind, ErrorKind::Download);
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
        auto package = test::build_package({
            test::ArchiveEntry::directory("vostrel-desktop/"),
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

    test::TempDir m_directory { "vostrel-download-" };
    fs::path m_location { m_directory / "vostrel-desktop" };
    std::string m_package;
    test::HttpsServer m_server;
    std::optional<std::string> m_old_tmpdir;
};

class NoAdministrator final : public ElevationRunner {
public:
    bool run_as_administrator(std::string const&) override
    {
        ADD_FAILURE() << "the administrator was asked";
        return false;
    }
};

TEST_F(DownloadAndInstall, InstallsASignedPackage)
{
    test::MinisignKey key(m_directory.path(), "release");
    NoAdministrator no_administrator;
    auto result = download_and_install(record(key, key), no_administrator);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(test::read_file(m_location / "version"), "0.2.0");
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
