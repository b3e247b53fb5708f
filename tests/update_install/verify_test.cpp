// Signatures made by the real minisign tool, verified by ours.

#include "base/encoding/base64.h"
#include "config/config.h"
#include "src/update/verify.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <sodium.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using vostrel::test::MinisignKey;
using vostrel::test::SignatureFormat;

constexpr std::string_view different_key = "The signature was created with a different key than the one provided";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported = "This signature algorithm is not supported by this implementation";

std::string signed_version_message(std::string_view signed_version, std::string_view announced)
{
    return "The update was signed for version " + std::string(signed_version) + " but the update endpoint announced version "
        + std::string(announced) + ". The endpoint response may have been tampered with to force installing a different release.";
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

std::string decoded(std::string_view base64)
{
    auto bytes = encoding::decode_base64(base64);
    return { bytes->begin(), bytes->end() };
}

// Replaces line `index` (from 0) of a minisign file's text.
std::string with_line(std::string const& file, std::size_t index, std::string const& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        auto end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end == std::string::npos ? file.size() : end + 1;
    }
    lines.at(index) = line;
    std::string result;
    for (auto const& l : lines)
        result += l + "\n";
    return result;
}

std::string line_of(std::string const& file, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

class Verification : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_directory = std::make_unique<test::TempDir>("vostrel-verify-");
        s_key = std::make_unique<MinisignKey>(s_directory->path(), "release");
        s_other_key = std::make_unique<MinisignKey>(s_directory->path(), "other");
        s_package = "package bytes \x01\x02\x03 of the release\n";
        test::write_file(package_file(), s_package);
    }
    static void TearDownTestSuite()
    {
        s_key.reset();
        s_other_key.reset();
        s_directory.reset();
    }

    static std::filesystem::path package_file() { return s_directory->path() / "vostrel-desktop.tar.gz"; }

    static Result<void> verify_with(std::string const& signature_base64, std::optional<std::string_view> announced = "0.2.0",
        std::string const& package = s_package, SignedVersionRule rule = SignedVersionRule::Optional)
    {
        auto key = s_key->public_key_base64();
        auto bytes = bytes_of(package);
        return verify_package(bytes, { signature_base64, key, announced, rule });
    }

    static std::string sign(SignatureFormat format = SignatureFormat::Prehashed, std::optional<std::string> comment = std::nullopt)
    {
        return s_key->sign(package_file(), format, comment);
    }

    static inline std::unique_ptr<test::TempDir> s_directory;
    static inline std::unique_ptr<MinisignKey> s_key;
    static inline std::unique_ptr<MinisignKey> s_other_key;
    static inline std::string s_package;
};

void expect_error(Result<void> const& result, std::string_view text)
{
    ASSERT_FALSE(result.ok()) << "accepted; expected: " << text;
    EXPECT_EQ(result.error().kind, ErrorKind::Signature);
    EXPECT_EQ(result.error().message, text);
}

TEST_F(Verification, PrehashedAndLegacySignaturesBothVerify)
{
    auto prehashed = sign(SignatureFormat::Prehashed);
    auto legacy = sign(SignatureFormat::Legacy);
    // minisign writes "ED" for a prehashed signature and "Ed" for a legacy one.
    EXPECT_EQ(decoded(line_of(prehashed, 1)).substr(0, 2), "ED");
    EXPECT_EQ(decoded(line_of(legacy, 1)).substr(0, 2), "Ed");
    for (auto const& signature : { prehashed, legacy }) {
        auto result = verify_with(encoding::encode_base64(signature));
        EXPECT_TRUE(result.ok()) << result.error().message;
    }
}

TEST_F(Verification, ChangedPackageFails)
{
    for (auto format : { SignatureFormat::Prehashed, SignatureFormat::Legacy }) {
        auto signature = encoding::encode_base64(sign(format));
        expect_error(verify_with(signature, "0.2.0", s_package + "x"), verification_failed);
    }
}

TEST_F(Verification, AnotherKeyFailsWithTheKeyMessageBeforeLookingAtThePackage)
{
    auto signature = s_other_key->sign_base64(package_file());
    expect_error(verify_with(signature), different_key);
    // Key identifiers are compared before the signature is checked.
    expect_error(verify_with(signature, "0.2.0", "another package"), different_key);
}

TEST_F(Verification, ChangedTrustedCommentFailsTheGlobalSignature)
{
    auto signature = sign(SignatureFormat::Prehashed, "timestamp:1\tversion:0.2.0");
    auto changed = with_line(signature, 2, "trusted comment: timestamp:1\tversion:0.3.0");
    expect_error(verify_with(encoding::encode_base64(changed), "0.3.0"), verification_failed);
}

struct SignedVersionCase {
    std::string name;
    std::optional<std::string> trusted_comment;
    std::string announced;
    SignedVersionRule rule;
    // Empty when the package is accepted.
    std::string error;
};

class SignedVersion : public Verification, public testing::WithParamInterface<SignedVersionCase> { };

TEST_P(SignedVersion, ComparesTheVersionInTheTrustedComment)
{
    auto const& c = GetParam();
    auto signature = encoding::encode_base64(sign(SignatureFormat::Prehashed, c.trusted_comment));
    auto result = verify_with(signature, c.announced, s_package, c.rule);
    if (c.error.empty())
        EXPECT_TRUE(result.ok()) << result.error().message;
    else
        expect_error(result, c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, SignedVersion,
    testing::Values(
        SignedVersionCase { "v_prefixed_after_timestamp", "timestamp:1700000000\tversion:v0.2.0", "0.2.0", SignedVersionRule::Optional, "" },
        SignedVersionCase { "differs", "timestamp:1700000000\tversion:0.2.1", "0.2.0", SignedVersionRule::Optional,
            signed_version_message("0.2.1", "0.2.0") },
        SignedVersionCase { "first_version_field_counts", "version:0.2.1\tversion:0.2.0", "0.2.0", SignedVersionRule::Optional,
            signed_version_message("0.2.1", "0.2.0") },
        SignedVersionCase { "build_metadata_counts", "version:0.2.0+7", "0.2.0", SignedVersionRule::Optional,
            signed_version_message("0.2.0+7", "0.2.0") },
        SignedVersionCase { "upper_case_v_is_not_stripped", "version:V0.2.0", "0.2.0", SignedVersionRule::Optional,
            signed_version_message("V0.2.0", "0.2.0") },
        SignedVersionCase { "v_trimmed_on_both_sides", "version:vv0.2.0", "v0.2.0", SignedVersionRule::Optional, "" },
        SignedVersionCase { "unparsable_equal_text", "version:nightly", "nightly", SignedVersionRule::Optional, "" },
        // Text that is no version is compared as written, v and all.
        SignedVersionCase { "unparsable_compared_untrimmed", "version:vnightly", "nightly", SignedVersionRule::Optional,
            signed_version_message("vnightly", "nightly") },
        SignedVersionCase { "no_version_field", "timestamp:1700000000\tfile:vostrel-desktop.tar.gz", "0.2.0", SignedVersionRule::Optional, "" },
        SignedVersionCase { "minisign_default_comment", std::nullopt, "0.2.0", SignedVersionRule::Optional, "" },
        SignedVersionCase { "no_version_field_when_required", "timestamp:1700000000", "0.2.0", SignedVersionRule::Required,
            "The update was signed without a version, and this program requires one" },
        SignedVersionCase { "minisign_default_comment_when_required", std::nullopt, "0.2.0", SignedVersionRule::Required,
            "The update was signed without a version, and this program requires one" },
        // "version" must be the field's name, not part of another's value.
        SignedVersionCase { "version_inside_another_field_when_required", "file:version:0.2.0", "0.2.0", SignedVersionRule::Required,
            "The update was signed without a version, and this program requires one" },
        SignedVersionCase { "same_version_when_required", "timestamp:1700000000\tversion:0.2.0", "0.2.0", SignedVersionRule::Required, "" },
        // A replayed old release under a new number.
        SignedVersionCase { "old_release_replayed_when_required", "timestamp:1600000000\tversion:0.1.0", "0.2.0", SignedVersionRule::Required,
            signed_version_message("0.1.0", "0.2.0") }),
    [](auto const& case_info) { return case_info.param.name; });

TEST_F(Verification, MissingPaddingFailsInTheBase64Step)
{
    // Extra lines after the fourth are ignored; add line feeds until the
    // Base64 text needs padding.
    auto signature = sign();
    auto base64 = encoding::encode_base64(signature);
    while (!base64.ends_with('=')) {
        signature += "\n";
        base64 = encoding::encode_base64(signature);
    }
    ASSERT_TRUE(verify_with(base64).ok());
    while (base64.ends_with('='))
        base64.pop_back();
    auto expected = encoding::decode_base64(base64);
    ASSERT_FALSE(expected.ok());
    expect_error(verify_with(base64), expected.error().message);
    EXPECT_THAT(expected.error().message, testing::HasSubstr("not padded"));
}

TEST_F(Verification, MalformedFilesAreRefusedInMinisignsOrder)
{
    auto signature = sign();
    auto line2 = decoded(line_of(signature, 1));
    auto other_algorithm = line2;
    other_algorithm[1] = 'X';
    struct Case {
        char const* name;
        std::string signature_file;
        std::string_view error;
    };
    std::vector<Case> cases {
        { "three_lines", signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1), invalid_encoding },
        { "short_signature_line", with_line(signature, 1, encoding::encode_base64(line2.substr(0, 73))), invalid_encoding },
        { "signature_line_not_base64", with_line(signature, 1, line_of(signature, 1) + "!"), invalid_encoding },
        { "no_trusted_comment_prefix", with_line(signature, 2, "trusted: x"), invalid_encoding },
        { "bare_trusted_comment_prefix", with_line(signature, 2, "trusted comment:"), invalid_encoding },
        { "short_global_signature", with_line(signature, 3, encoding::encode_base64(std::string(63, 'a'))), invalid_encoding },
        { "unknown_algorithm", with_line(signature, 1, encoding::encode_base64(other_algorithm)), unsupported },
        // A malformed global signature line is found before the algorithm.
        { "unknown_algorithm_and_short_global",
            with_line(with_line(signature, 1, encoding::encode_base64(other_algorithm)), 3, "AAAA"), invalid_encoding },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(verify_with(encoding::encode_base64(c.signature_file)), c.error);
    }

    // Lines may end in CR LF.
    std::string crlf;
    for (char ch : signature)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_TRUE(verify_with(encoding::encode_base64(crlf)).ok());
}

TEST_F(Verification, TextThatIsNotUtf8NamesTheBase64Text)
{
    auto not_utf8 = encoding::encode_base64(std::string("untrusted comment: \xff\n"));
    expect_error(verify_with(not_utf8),
        "The signature " + not_utf8
            + " could not be decoded, please check if it is a valid base64 string."
              " The signature must be the contents of the .sig file made by the application packager, given as a string.");
}

TEST_F(Verification, MalformedPublicKeys)
{
    auto signature = encoding::encode_base64(sign());
    auto key_file = s_key->public_key_text();
    auto key_bytes = decoded(line_of(key_file, 1));
    auto other_algorithm = key_bytes;
    other_algorithm[0] = 'X';
    struct Case {
        char const* name;
        std::string key_base64;
        std::string error;
    };
    std::vector<Case> cases {
        { "one_line", encoding::encode_base64(line_of(key_file, 0) + "\n"), std::string(invalid_encoding) },
        { "short_key", encoding::encode_base64(with_line(key_file, 1, encoding::encode_base64(key_bytes.substr(0, 41)))), std::string(invalid_encoding) },
        { "unknown_algorithm", encoding::encode_base64(with_line(key_file, 1, encoding::encode_base64(other_algorithm))), std::string(unsupported) },
        { "key_text_not_base64", "not base64!", encoding::decode_base64("not base64!").error().message },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = bytes_of(s_package);
        expect_error(verify_package(bytes, { signature, c.key_base64, "0.2.0", SignedVersionRule::Optional }), c.error);
    }
}

TEST_F(Verification, TheBuiltInKeyIsAWellFormedMinisignKey)
{
    EXPECT_EQ(config::update_public_key.size(), 152u);
    // A signature of any other key is refused at the key identifier step,
    // which the built-in key reaches only if it parses.
    auto bytes = bytes_of(s_package);
    auto signature = encoding::encode_base64(sign());
    expect_error(verify_package(bytes, { signature, config::update_public_key, "0.2.0", SignedVersionRule::Optional }), different_key);
}

}

namespace {

using namespace vostrel;
using namespace vostrel::update;

// A package in a file verifies as it does in memory: the prehashed form from
// the file's digest, the legacy form from a memory map.
TEST_F(Verification, APackageFileVerifiesLikeTheBytes)
{
    for (auto format : { SignatureFormat::Prehashed, SignatureFormat::Legacy }) {
        auto signature = encoding::encode_base64(sign(format, "timestamp:1\tversion:0.2.0"));
        auto key = s_key->public_key_base64();
        auto opened = PackageFile::open(package_file());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        auto result = verify_package(*opened, { signature, key, "0.2.0", SignedVersionRule::Optional });
        EXPECT_TRUE(result.ok()) << result.error().message;

        test::TempDir directory("vostrel-verify-file-");
        test::write_file(directory / "changed.tar.gz", s_package + "x");
        auto changed = PackageFile::open(directory / "changed.tar.gz");
        ASSERT_TRUE(changed.ok());
        expect_error(verify_package(*changed, { signature, key, "0.2.0", SignedVersionRule::Optional }), verification_failed);
    }
}

class PackageDigestSizes : public testing::TestWithParam<std::size_t> { };

// The digest read through windows of a map, with the pages brought in ahead,
// is BLAKE2b-512 of the whole file whatever its size; a file being written
// has the same digest, computed on the way.
TEST_P(PackageDigestSizes, AreBlake2b512OfTheWholeFile)
{
    auto size = GetParam();
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        contents[i] = static_cast<char>((i * 7919) >> 3);
    std::array<std::uint8_t, 64> expected {};
    ASSERT_EQ(sodium_init() < 0, false);
    crypto_generichash(expected.data(), expected.size(), reinterpret_cast<std::uint8_t const*>(contents.data()), contents.size(), nullptr, 0);

    test::TempDir directory("vostrel-digest-");
    test::write_file(directory / "package", contents);
    auto opened = PackageFile::open(directory / "package");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened->size(), size);
    auto digest = opened->digest();
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(*digest, expected);

    auto written = PackageFile::create_unlinked(directory.path());
    ASSERT_TRUE(written.ok()) << written.error().message;
    for (std::size_t offset = 0; offset < size; offset += 100000)
        ASSERT_TRUE(written->append(std::string_view(contents).substr(offset, 100000)).ok());
    auto on_the_way = written->digest();
    ASSERT_TRUE(on_the_way.ok());
    EXPECT_EQ(*on_the_way, expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), std::filesystem::directory_iterator()), 1)
        << "the written file has a name";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackageDigestSizes, testing::Values(0, 1, 2 * 1024 * 1024 - 1, 2 * 1024 * 1024, 2 * 1024 * 1024 + 1, 41 * 1024 * 1024 + 3),
    [](auto const& case_info) { return "bytes_" + std::to_string(case_info.param); });

}
