// The maintainer's road through vostrel-tool: package an installed tree,
// sign it with minisign, verify, install, and describe it in a manifest
// that the update check reads back.

#include "base/encoding/base64.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace vostrel;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Finds the program under test. With VOSTREL_BUILD_DIR set to /b this gives
// /b/tools/vostrel-tool/vostrel-tool; unset, the path starts at ".", so the tests must then run
// from the build directory.
std::string tool()
{
    char const* build = std::getenv("VOSTREL_BUILD_DIR");
    return std::string(build ? build : ".") + "/tools/vostrel-tool/vostrel-tool";
}

// The steps build on one another: the package is signed, the signature verified, the same pair
// installed, and the signature put in the manifest. ASSERT guards the steps whose output later
// ones read; EXPECT lets the rest go on.
TEST(VostrelTool, PackagesSignsVerifiesInstallsAndDescribesARelease)
{
    test::TempDir directory("vostrel-tool-");
    auto tree = directory / "build" / "vostrel-desktop";
    fs::create_directories(tree / "bin");
    test::write_file(tree / "bin" / "vostrel", "new program");
    // The target is relative, so the link still resolves after the tree is unpacked under another
    // path.
    fs::create_symlink("bin/vostrel", tree / "run");
    auto package = directory / "vostrel-desktop-0.2.0.tar.gz";
    auto packaged = test::run_command({ tool(), "package", tree.string(), package.string() });
    ASSERT_EQ(packaged.status, 0) << packaged.output;

    test::MinisignKey key(directory.path(), "release");
    // The trusted comment holds fields separated by a tab. Its version field is what --version is
    // compared with, and minisign signs this comment too, so it cannot be edited afterwards.
    test::write_file(directory / "package.minisig", key.sign(package, test::SignatureFormat::Prehashed, "timestamp:1\tversion:0.2.0"));
    auto signature = (directory / "package.minisig").string();
    // The key as the configuration record holds it, in a file of its own.
    test::write_file(directory / "key.txt", key.public_key_base64() + "\n");

    // The key is given here as minisign's own public key file and in the next call as one line of
    // base64; both forms must be accepted.
    auto verified = test::run_command({ tool(), "verify", package.string(), signature, "--public-key", key.public_key_file().string(), "--version", "0.2.0" });
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, "verified\n");
    // Key, package and signature all match here. Only the announced version differs, so the
    // refusal comes from the version rule alone.
    auto other_version = test::run_command({ tool(), "verify", package.string(), signature, "--public-key", (directory / "key.txt").string(), "--version", "0.2.1" });
    EXPECT_EQ(other_version.status, 1);
    EXPECT_THAT(other_version.output, HasSubstr("The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1."));
    // Without --public-key the tool falls back to the key built into it. The release key was made
    // for this test, so the signature must fail as made with a different key.
    auto built_in_key = test::run_command({ tool(), "verify", package.string(), signature });
    EXPECT_EQ(built_in_key.status, 1);
    EXPECT_EQ(built_in_key.output, "The signature was created with a different key than the one provided\n");

    auto location = directory / "opt" / "vostrel-desktop";
    fs::create_directories(location);
    // A file that the package lacks. It must survive the refused install and be gone after the
    // accepted one, which shows that the tree is replaced as a whole and not merged.
    test::write_file(location / "old-only", "old");
    // Not a bundle yet: nothing is installed over it.
    auto refused = test::run_command({ tool(), "install", package.string(), signature, location.string(), "--public-key", key.public_key_file().string() });
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("the install location " + location.string() + " is not a Vostrel bundle"));
    EXPECT_TRUE(fs::exists(location / "old-only"));
    // This marker is all that changes between the refused install and the accepted one: it makes
    // the directory count as a bundle.
    test::write_file(location / "vostrel-desktop.bundle", "com.vostrel.desktop\n");
    auto installed = test::run_command({ tool(), "install", package.string(), signature, location.string(), "--public-key", key.public_key_file().string() });
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The packaged tree had no marker of its own, so the one found after the swap was added by the
    // package command.
    EXPECT_EQ(test::read_file(location / "vostrel-desktop.bundle"), "com.vostrel.desktop\n") << "the package carries the marker";
    // Reading through the link gives the contents of bin/vostrel, so this covers both the link and
    // the file it names.
    EXPECT_EQ(test::read_file(location / "run"), "new program");
    EXPECT_FALSE(fs::exists(location / "old-only"));

    auto manifest = directory / "latest.json";
    // The version is given with a leading "v", which is accepted; the manifest must hold plain
    // 0.2.0, as the read-back below checks. Here --signature takes the path of the signature file.
    auto written = test::run_command({ tool(), "release-manifest", "--version", "v0.2.0", "--url", "https://app.vostrel.com/downloads/desktop/vostrel-desktop-0.2.0.tar.gz",
        "--signature", signature, "--notes", "Faster start", "--pub-date", "2026-01-02T03:04:05Z", "--output", manifest.string() });
    ASSERT_EQ(written.status, 0) << written.output;
    auto read_back = test::run_command({ tool(), "manifest", manifest.string() });
    EXPECT_EQ(read_back.status, 0) << read_back.output;
    EXPECT_THAT(read_back.output, HasSubstr("\"version\": \"0.2.0\""));
    EXPECT_THAT(read_back.output, HasSubstr("vostrel-desktop-0.2.0.tar.gz"));
}

}

namespace {

// One refused call of release-manifest. The arguments are added to a set that is valid except for
// the missing --version, so each case supplies a version, and the message is the tool's entire
// output without its final newline.
struct RefusedManifestCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    std::string name;
    // The argument "@notes" stands for the path of the notes file, which is not known until the
    // test has made its directory.
    std::vector<std::string> arguments;
    std::string message;
};

class ReleaseManifestRefuses : public testing::TestWithParam<RefusedManifestCase> { };

// What the update check would refuse, and text that JSON cannot hold, end
// with a message and exit status 1, and write no manifest.
TEST_P(ReleaseManifestRefuses, WithAMessage)
{
    test::TempDir directory("vostrel-release-manifest-");
    // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the
    // space after it cannot continue one, so the text is invalid.
    test::write_file(directory / "notes.txt", "caf\xe9 au lait");
    auto output = directory / "latest.json";
    std::vector<std::string> argv { tool(), "release-manifest", "--url", "https://app.vostrel.com/p.tar.gz", "--signature", "c2ln", "--output", output.string() };
    // Only an argument that is exactly "@notes" is replaced; others pass through byte for byte,
    // including those that are not UTF-8.
    for (auto const& argument : GetParam().arguments)
        argv.push_back(argument == "@notes" ? (directory / "notes.txt").string() : argument);
    auto result = test::run_command(argv);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, GetParam().message + "\n");
    // The directory is new for each case, so a file at this path could only come from this run.
    EXPECT_FALSE(fs::exists(output));
}

// The first two cases are well-formed text with values that the manifest does not allow; the last
// three put invalid UTF-8 in different options, and the message must name the option at fault.
INSTANTIATE_TEST_SUITE_P(Table, ReleaseManifestRefuses,
    testing::Values(
        RefusedManifestCase { "upper_case_v", { "--version", "V0.2.0" },
            "invalid version V0.2.0: unexpected character 'V' while parsing the major version number" },
        RefusedManifestCase { "date_without_time", { "--version", "0.2.0", "--pub-date", "2026-01-02" },
            "invalid value for `pub_date`: premature end of input: a time must follow the date" },
        RefusedManifestCase { "notes_file_not_utf8", { "--version", "0.2.0", "--notes-file", "@notes" }, "the text of --notes-file is not UTF-8" },
        RefusedManifestCase { "notes_not_utf8", { "--version", "0.2.0", "--notes", "caf\xe9" }, "the text of --notes is not UTF-8" },
        RefusedManifestCase { "platform_not_utf8", { "--version", "0.2.0", "--platform", "linux-\xff" }, "the text of --platform is not UTF-8" }),
    [](auto const& case_info) { return case_info.param.name; });

}

namespace {

// The forms in which a signature or a key reaches the tool, each verified
// against the same package; and the arguments it must refuse clearly.
struct ArgumentCase {
    std::string name;
    // Writes the files it needs in the directory and returns the arguments
    // after "verify PACKAGE".
    std::function<std::vector<std::string>(fs::path const& directory, test::MinisignKey const& key, std::string const& signature)> arguments;
    // "verified", or the tool's message.
    std::string output;
    // Cases that end in "verified" leave this out; refusals set it to 1.
    int status { 0 };

    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it,
    // the struct would be shown as a dump of its raw bytes.
    friend void PrintTo(ArgumentCase const& c, std::ostream* out) { *out << c.name; }
};

// The key, the package and its signature are made once and shared by all cases, which only read
// them. What a case changes, it writes to its own directory.
class VerifyArguments : public testing::TestWithParam<ArgumentCase> {
protected:
    // The order matters: the key is made inside the directory, and signing needs both the key and
    // the package file.
    static void SetUpTestSuite()
    {
        s_directory = std::make_unique<test::TempDir>("vostrel-tool-arguments-");
        s_key = std::make_unique<test::MinisignKey>(s_directory->path(), "release");
        test::write_file(s_directory->path() / "package.tar.gz", "package bytes");
        s_signature = s_key->sign(s_directory->path() / "package.tar.gz", test::SignatureFormat::Prehashed, "timestamp:1\tversion:0.2.0");
    }
    // The key goes before the directory that it was made in. Resetting both here ends them with
    // the suite, not at program exit.
    static void TearDownTestSuite()
    {
        s_key.reset();
        s_directory.reset();
    }
    static inline std::unique_ptr<test::TempDir> s_directory;
    static inline std::unique_ptr<test::MinisignKey> s_key;
    static inline std::string s_signature;
};

// Runs "verify PACKAGE" with the arguments the case builds, then compares the whole output and the
// exit status.
TEST_P(VerifyArguments, AreReadAsTheFilesTheyAre)
{
    // A new directory for each case, since many of them write a file of the same name, such as
    // s.minisig.
    test::TempDir directory("vostrel-tool-case-");
    std::vector<std::string> argv { tool(), "verify", (s_directory->path() / "package.tar.gz").string() };
    for (auto const& argument : GetParam().arguments(directory.path(), *s_key, s_signature))
        argv.push_back(argument);
    auto result = test::run_command(argv);
    std::string expected = GetParam().output;
    // Each "@" in the expected text becomes this case's directory and a slash, so "@s.minisig is
    // empty" turns into the full path followed by "is empty". The search restarts from the
    // beginning every time, so the directory's path must not contain an "@" itself.
    for (auto at = expected.find("@"); at != std::string::npos; at = expected.find("@"))
        expected.replace(at, 1, directory.path().string() + "/");
    EXPECT_EQ(result.output, expected + "\n");
    EXPECT_EQ(result.status, GetParam().status);
}

// Returns a line without its newline, counting from 0. For "a\nb\n" and index 1, start moves to 2,
// the next newline is at 3, and the result is "b". A last line without a newline is returned
// whole, because substr cuts the length to what is left. The line must exist: past the last
// newline, npos + 1 wraps to 0 and counting begins again at the first line.
std::string line(std::string const& text, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Writes the file and returns its path, so that a case can create a file in the middle of its
// argument list.
std::string in_file(fs::path const& directory, std::string const& name, std::string const& contents)
{
    test::write_file(directory / name, contents);
    return (directory / name).string();
}

// The UTF-8 byte order mark, which some editors put at the start of a text file.
std::string const bom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(Forms, VerifyArguments,
    testing::Values(
        ArgumentCase { "minisign_files",
            [](auto const& d, auto const& key, auto const& signature) {
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", key.public_key_file().string() };
            },
            "verified" },
        ArgumentCase { "signature_with_a_byte_order_mark",
            [](auto const& d, auto const& key, auto const& signature) {
                return std::vector<std::string> { in_file(d, "s.minisig", bom + signature), "--public-key", key.public_key_file().string() };
            },
            "verified" },
        ArgumentCase { "signature_whose_first_line_is_another_comment",
            [](auto const& d, auto const& key, auto const& signature) {
                // Replaces only the first line; the substring starts at the newline, so the
                // remainder is untouched. Minisign's signatures do not cover that line, so any
                // text there must still verify.
                auto changed = "comment: made on the release machine" + signature.substr(signature.find('\n'));
                return std::vector<std::string> { in_file(d, "s.minisig", changed), "--public-key", key.public_key_file().string() };
            },
            "verified" },
        ArgumentCase { "signature_as_base64_in_a_file_and_on_the_command_line",
            [](auto const& d, auto const& key, auto const& signature) {
                in_file(d, "s.txt", encoding::encode_base64(signature) + "\n");
                // The argument is the base64 of the complete signature text, not a path, so the
                // tool must recognise it as such.
                return std::vector<std::string> { encoding::encode_base64(signature), "--public-key", key.public_key_file().string() };
            },
            "verified" },
        ArgumentCase { "key_line_alone_as_minisign_P_takes_it",
            [](auto const& d, auto const& key, auto const& signature) {
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", line(key.public_key_text(), 1) };
            },
            "verified" },
        ArgumentCase { "key_line_alone_in_a_file",
            [](auto const& d, auto const& key, auto const& signature) {
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", in_file(d, "k.pub", line(key.public_key_text(), 1) + "\n") };
            },
            "verified" },
        ArgumentCase { "key_file_with_a_byte_order_mark_and_crlf",
            [](auto const& d, auto const& key, auto const& signature) {
                auto text = key.public_key_text();
                std::string crlf;
                // Turns every "\n" into "\r\n" and copies other characters as they are, so "ab\n"
                // becomes "ab\r\n". The reader must cope with the carriage returns and the byte
                // order mark together.
                for (char c : text)
                    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", in_file(d, "k.pub", bom + crlf) };
            },
            "verified" },
        ArgumentCase { "key_as_wrapped_base64",
            [](auto const& d, auto const& key, auto const& signature) {
                auto base64 = key.public_key_base64();
                // Puts a line break after 76 characters, as base64 tools commonly wrap, so the
                // reader must join the lines before decoding. The text must have at least 76
                // characters, or the second substr throws.
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", in_file(d, "k.txt", base64.substr(0, 76) + "\n" + base64.substr(76) + "\n") };
            },
            "verified" },
        ArgumentCase { "signature_path_that_does_not_exist",
            [](auto const& d, auto const&, auto const&) { return std::vector<std::string> { (d / "missing.minisig").string() }; },
            "could not read @missing.minisig: No such file or directory (os error 2)", 1 },
        ArgumentCase { "key_path_that_does_not_exist",
            [](auto const& d, auto const&, auto const& signature) {
                // The signature file is good, so the message must be about the key's path.
                return std::vector<std::string> { in_file(d, "s.minisig", signature), "--public-key", (d / "missing.pub").string() };
            },
            "could not read @missing.pub: No such file or directory (os error 2)", 1 },
        ArgumentCase { "empty_signature_file",
            [](auto const& d, auto const&, auto const&) { return std::vector<std::string> { in_file(d, "s.minisig", "") }; },
            "@s.minisig is empty", 1 },
        ArgumentCase { "empty_signature_argument",
            [](auto const&, auto const&, auto const&) { return std::vector<std::string> { "" }; },
            "could not read : No such file or directory (os error 2)", 1 },
        ArgumentCase { "signature_that_is_a_directory",
            [](auto const& d, auto const&, auto const&) {
                // A path that exists but has no contents to read must give its own system error,
                // 21, and not the 2 of a missing file.
                fs::create_directory(d / "sub");
                return std::vector<std::string> { (d / "sub").string() };
            },
            "could not read @sub: Is a directory (os error 21)", 1 }),
    [](auto const& case_info) { return case_info.param.name; });

// An empty package is valid input with a signature of its own, and must not be confused with a
// file that cannot be read.
TEST(VostrelTool, VerifiesAnEmptyPackageAndRefusesAMissingOne)
{
    test::TempDir directory("vostrel-tool-empty-");
    test::MinisignKey key(directory.path(), "release");
    auto empty = directory / "empty.tar.gz";
    test::write_file(empty, "");
    // Minisign's legacy format signs the file's bytes themselves and the prehashed one signs their
    // hash, so zero bytes are checked in both ways.
    for (auto format : { test::SignatureFormat::Prehashed, test::SignatureFormat::Legacy }) {
        test::write_file(directory / "empty.minisig", key.sign(empty, format, "timestamp:1700000000\tversion:0.2.0"));
        auto result = test::run_command({ tool(), "verify", empty.string(), (directory / "empty.minisig").string(), "--public-key", key.public_key_file().string() });
        EXPECT_EQ(result.output, "verified\n");
    }
    // The signature file is still there from the loop, so only the package is missing. No key is
    // given either, and the expected message shows that the unreadable package is reported, not a
    // key mismatch.
    auto missing = test::run_command({ tool(), "verify", (directory / "missing.tar.gz").string(), (directory / "empty.minisig").string() });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "could not read " + (directory / "missing.tar.gz").string() + ": No such file or directory (os error 2)\n");
}

// The tool follows the program's rule: a signature must name its version,
// with or without --version.
TEST(VostrelTool, RefusesASignatureWithoutAVersionAsTheProgramDoes)
{
    test::TempDir directory("vostrel-tool-unversioned-");
    test::MinisignKey key(directory.path(), "release");
    auto package = directory / "package.tar.gz";
    test::write_file(package, "package bytes");
    // The signature is valid and only lacks the version field in its trusted comment.
    test::write_file(directory / "package.minisig", key.sign(package, test::SignatureFormat::Prehashed, "timestamp:1700000000"));
    // Both runs must end in the same message: the missing version is an error in itself, not a
    // failed comparison with --version.
    for (bool with_version : { false, true }) {
        std::vector<std::string> argv { tool(), "verify", package.string(), (directory / "package.minisig").string(), "--public-key",
            key.public_key_file().string() };
        if (with_version) {
            argv.push_back("--version");
            argv.push_back("0.2.0");
        }
        auto result = test::run_command(argv);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "The update was signed without a version, and this program requires one\n");
    }
}

// An install accepts a directory as a bundle by its marker, so the package command must write the
// right contents and not copy what the tree has.
TEST(VostrelTool, PackageWritesTheMarkerWhateverTheTreeHolds)
{
    test::TempDir directory("vostrel-tool-marker-");
    auto tree = directory / "vostrel-desktop";
    fs::create_directories(tree);
    test::write_file(tree / "vostrel-desktop.bundle", "something else\n");
    test::write_file(tree / "program", "p");
    auto package = directory / "package.tar.gz";
    auto packaged = test::run_command({ tool(), "package", tree.string(), package.string() });
    ASSERT_EQ(packaged.status, 0) << packaged.output;
    // With -O tar writes the member to standard output, so the output is exactly the marker's
    // contents.
    auto listed = test::run_command({ "tar", "-xzOf", package.string(), "vostrel-desktop/vostrel-desktop.bundle" });
    EXPECT_EQ(listed.output, "com.vostrel.desktop\n");
    auto names = test::run_command({ "tar", "-tzf", package.string() });
    // The exact listing also shows that the marker occurs once: had the tree's own file been
    // packed as well, its name would appear twice.
    EXPECT_EQ(names.output, "vostrel-desktop/\nvostrel-desktop/program\nvostrel-desktop/vostrel-desktop.bundle\n");
}

}
