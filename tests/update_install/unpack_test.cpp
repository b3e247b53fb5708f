// Packages that the unpacker must refuse, each with the rule it breaks in
// the error, and shapes it must unpack faithfully. Every refused package
// goes through a whole installation: nothing outside the unpack directory
// changes, no temporary directory is left and the old bundle stays.

#include "src/update/unpack.h"
#include "tests/update_install/install_fixture.h"

#include <sys/stat.h>

#include <cstring>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;
using ::testing::HasSubstr;

struct HostileCase {
    std::string name;
    std::vector<ArchiveEntry> entries;
    // The rule the package breaks, as the error names it.
    std::string reason;
    std::string entry;
    // Makes the package of the entries; a gzip-compressed tar archive
    // unless said otherwise.
    std::function<std::vector<std::uint8_t>(std::vector<ArchiveEntry> const&)> make {};

    friend void PrintTo(HostileCase const& c, std::ostream* out) { *out << c.name; }
};

class HostileArchive : public Installing, public ::testing::WithParamInterface<HostileCase> { };

TEST_P(HostileArchive, IsRefusedWithNothingWrittenAndNoTemporaryDirectoryLeft)
{
    auto const& c = GetParam();
    fs::create_directories(m_root / "outside");
    test::write_file(m_root / "outside" / "secret", "secret");
    auto before = tree(m_root.path());

    auto entries = c.entries;
    for (auto& entry : entries) {
        // Absolute paths point into this test's own directory.
        if (entry.path.starts_with("@"))
            entry.path = (m_root / entry.path.substr(1)).string();
        if (entry.data.starts_with("@"))
            entry.data = (m_root / entry.data.substr(1)).string();
    }
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = c.make ? c.make(entries) : test::build_package(entries);
    auto result = install_package(package, m_location, runner);
    ASSERT_FALSE(result.ok()) << "accepted a package that breaks: " << c.reason;
    EXPECT_EQ(result.error().kind, ErrorKind::Unpack) << result.error().message;
    EXPECT_THAT(result.error().message, HasSubstr(c.reason));
    EXPECT_THAT(result.error().message, HasSubstr(c.entry));
    EXPECT_EQ(tree(m_root.path()), before) << "the refused package changed something on disk";
    EXPECT_TRUE(is_old_bundle(m_location));
    EXPECT_EQ(test::read_file(m_root / "outside" / "secret"), "secret");
    EXPECT_TRUE(runner.commands.empty());
}

std::vector<ArchiveEntry> with_top(std::vector<ArchiveEntry> entries)
{
    entries.insert(entries.begin(), ArchiveEntry::directory("vostrel-desktop/"));
    return entries;
}

std::vector<ArchiveEntry> bundle_with(std::vector<ArchiveEntry> entries)
{
    entries.insert(entries.begin(), ArchiveEntry::marker());
    return with_top(std::move(entries));
}

ArchiveEntry special(ArchiveEntry::Type type, std::string path)
{
    ArchiveEntry entry;
    entry.type = type;
    entry.path = std::move(path);
    return entry;
}

// `count` nested directories with names of `length` bytes below the top,
// and the path of the deepest.
std::pair<std::vector<ArchiveEntry>, std::string> deep_directories(std::size_t count, std::size_t length, char letter = 'd')
{
    std::vector<ArchiveEntry> entries;
    std::string path = "vostrel-desktop";
    for (std::size_t i = 0; i < count; ++i) {
        path += "/" + std::string(length, letter);
        entries.push_back(ArchiveEntry::directory(path + "/"));
    }
    return { entries, path.substr(std::string("vostrel-desktop/").size()) };
}

std::vector<ArchiveEntry> concatenated(std::vector<ArchiveEntry> a, std::vector<ArchiveEntry> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A gzip member of the good tree with one byte of its trailer changed:
// `from_end` 8 is the first byte of the CRC-32, 4 the first of the length.
auto with_trailer_byte_changed(std::size_t from_end)
{
    return [from_end](std::vector<ArchiveEntry> const& entries) {
        auto package = test::gzip(test::build_tar(entries));
        package[package.size() - from_end] ^= 0x5A;
        return package;
    };
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

constexpr char const* leaves_dir = "leaves the unpack directory";
constexpr char const* not_a_bundle = "is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)";

INSTANTIATE_TEST_SUITE_P(Shapes, HostileArchive,
    ::testing::Values(
        HostileCase { "absolute_path", with_top({ ArchiveEntry::file("@outside/planted", "x") }), "an absolute path", "outside/planted" },
        HostileCase { "dotdot_below_top", with_top({ ArchiveEntry::file("vostrel-desktop/../../outside/planted", "x") }),
            "\"..\" component in the path", "../outside/planted" },
        // Dropping the first component would hide this one.
        HostileCase { "dotdot_as_first_component", { ArchiveEntry::file("../outside/planted", "x") }, "\"..\" component in the path", "../outside/planted" },
        HostileCase { "dotdot_staying_inside", with_top({ ArchiveEntry::file("vostrel-desktop/a/../b", "x") }), "\"..\" component", "a/../b" },
        HostileCase { "write_through_earlier_symlink",
            with_top({ ArchiveEntry::directory("vostrel-desktop/sub/"), ArchiveEntry::symlink("vostrel-desktop/lib", "sub"),
                ArchiveEntry::file("vostrel-desktop/lib/planted", "x") }),
            "written through the symbolic link \"lib\"", "vostrel-desktop/lib/planted" },
        HostileCase { "write_deep_through_earlier_symlink",
            with_top({ ArchiveEntry::directory("vostrel-desktop/sub/"), ArchiveEntry::symlink("vostrel-desktop/lib", "sub"),
                ArchiveEntry::file("vostrel-desktop/lib/a/b/planted", "x") }),
            "written through the symbolic link \"lib\"", "vostrel-desktop/lib/a/b/planted" },
        HostileCase { "symlink_leaving", with_top({ ArchiveEntry::symlink("vostrel-desktop/up", "../../outside") }), leaves_dir, "vostrel-desktop/up" },
        HostileCase { "symlink_absolute", with_top({ ArchiveEntry::symlink("vostrel-desktop/etc", "/etc") }), leaves_dir, "vostrel-desktop/etc" },
        HostileCase { "symlink_through_symlink",
            with_top({ ArchiveEntry::symlink("vostrel-desktop/here", "."), ArchiveEntry::symlink("vostrel-desktop/up", "here/..") }),
            leaves_dir, "vostrel-desktop/up" },
        HostileCase { "symlink_made_to_leave_by_a_later_link",
            with_top({ ArchiveEntry::symlink("vostrel-desktop/up", "later/.."), ArchiveEntry::symlink("vostrel-desktop/later", ".") }),
            leaves_dir, "up" },
        HostileCase { "hard_link_dotdot", with_top({ ArchiveEntry::hard_link("vostrel-desktop/h", "vostrel-desktop/../../outside/secret") }),
            "\"..\" component in the hard link target", "vostrel-desktop/h" },
        HostileCase { "hard_link_absolute", with_top({ ArchiveEntry::hard_link("vostrel-desktop/h", "@outside/secret") }),
            "an absolute hard link target", "vostrel-desktop/h" },
        HostileCase { "hard_link_into_another_top_directory", with_top({ ArchiveEntry::hard_link("vostrel-desktop/h", "other/secret") }),
            "its hard link target lies outside the package's top-level directory \"vostrel-desktop\"", "vostrel-desktop/h" },
        HostileCase { "hard_link_to_symlink",
            with_top({ ArchiveEntry::file("vostrel-desktop/file", "x"), ArchiveEntry::symlink("vostrel-desktop/s", "file"),
                ArchiveEntry::hard_link("vostrel-desktop/h", "vostrel-desktop/s") }),
            "is a symbolic link", "vostrel-desktop/h" },
        HostileCase { "fifo", with_top({ special(ArchiveEntry::Type::Fifo, "vostrel-desktop/fifo") }), "not device nodes, FIFOs or sockets", "fifo" },
        HostileCase { "character_device", with_top({ special(ArchiveEntry::Type::CharacterDevice, "vostrel-desktop/null") }),
            "not device nodes, FIFOs or sockets", "null" },
        // The top level: exactly one directory, holding the marker.
        HostileCase { "empty_package", {}, "the update package is empty: it holds no top-level directory", "" },
        HostileCase { "only_the_top_directory", with_top({}), not_a_bundle, "top directory \"vostrel-desktop\"" },
        HostileCase { "no_marker", with_top({ ArchiveEntry::file("vostrel-desktop/bin", "program") }), not_a_bundle, "\"vostrel-desktop\"" },
        HostileCase { "marker_naming_another_app", with_top({ ArchiveEntry::file("vostrel-desktop/vostrel-desktop.bundle", "com.other.app\n") }),
            not_a_bundle, "\"vostrel-desktop\"" },
        HostileCase { "marker_is_a_symbolic_link",
            with_top({ ArchiveEntry::file("vostrel-desktop/id", "com.vostrel.desktop\n"), ArchiveEntry::symlink("vostrel-desktop/vostrel-desktop.bundle", "id") }),
            not_a_bundle, "\"vostrel-desktop\"" },
        HostileCase { "marker_in_a_subdirectory", with_top({ ArchiveEntry::marker("vostrel-desktop/sub") }), not_a_bundle, "\"vostrel-desktop\"" },
        HostileCase { "two_top_level_directories",
            bundle_with({ ArchiveEntry::directory("other/"), ArchiveEntry::file("other/x", "merged") }),
            "the package holds a second top-level entry, \"other\", beside its one directory \"vostrel-desktop\"", "other/" },
        HostileCase { "a_file_beside_the_top_directory", bundle_with({ ArchiveEntry::file("README", "read me") }),
            "second top-level entry, \"README\"", "README" },
        HostileCase { "a_file_as_the_top_level", { ArchiveEntry::file("vostrel-desktop", "x") },
            "the package's top level holds nothing but its one directory", "vostrel-desktop" },
        HostileCase { "a_regular_file_named_like_a_directory", bundle_with({ ArchiveEntry::file("vostrel-desktop/x/", "abc") }),
            "a name ending in \"/\" is a directory's, yet the entry holds 3 bytes of data", "vostrel-desktop/x/" },
        // 17 nested names of 250 bytes: a path past PATH_MAX, which the
        // kernel would not take whole.
        HostileCase { "path_longer_than_path_max", bundle_with(deep_directories(17, 250).first), "is longer than the system allows",
            "vostrel-desktop/" + std::string(250, 'd') },
        // A link whose target, resolved through existing directories,
        // passes PATH_MAX: it cannot be checked, so it is refused.
        HostileCase { "symlink_check_past_path_max",
            bundle_with(concatenated(deep_directories(16, 250).first,
                { ArchiveEntry::symlink("vostrel-desktop/T", deep_directories(16, 250).second + "/" + std::string(200, 'x') + "/../../../..") })),
            "stays inside cannot be told", "vostrel-desktop/T" },
        // The package's data.
        HostileCase { "bzip2_package", bundle_with({}), "the update package is not gzip-compressed: it begins with the bzip2 signature", "",
            [](auto const& entries) { return test::build_package(entries, test::Compression::Bzip2); } },
        HostileCase { "uncompressed_tar", bundle_with({}), "the update package is not gzip-compressed: it is an uncompressed tar archive", "",
            [](auto const& entries) { return test::build_package(entries, test::Compression::None); } },
        HostileCase { "not_a_package", {}, "the update package is not gzip-compressed: it does not begin with the gzip signature (1F 8B)", "",
            [](auto const&) { return bytes_of("this is not an update package"); } },
        HostileCase { "gzip_crc_wrong", good_entries(), "the update package is damaged: the CRC-32 of its contents does not match the gzip trailer", "",
            with_trailer_byte_changed(8) },
        HostileCase { "gzip_length_wrong", good_entries(), "the update package is damaged: the length of its contents does not match the gzip trailer", "",
            with_trailer_byte_changed(4) },
        HostileCase { "gzip_truncated", good_entries(), "the update package is damaged: its gzip data ends before the end of the stream", "",
            [](auto const& entries) {
                auto package = test::gzip(test::build_tar(entries));
                package.resize(package.size() - 6);
                return package;
            } },
        HostileCase { "garbage_after_the_gzip_data", good_entries(),
            "the update package is damaged: bytes that are not gzip data follow the end of its gzip data", "",
            [](auto const& entries) {
                auto package = test::build_package(entries);
                package.insert(package.end(), { 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', '!', '!' });
                return package;
            } },
        HostileCase { "gzip_holding_no_tar", {}, "the update package holds no tar archive inside its gzip data", "",
            [](auto const&) { return test::gzip(bytes_of(std::string(2048, 'z'))); } }),
    [](auto const& case_info) { return case_info.param.name; });

// --- Shapes that unpack -------------------------------------------------------

class Unpacking : public Installing { };

TEST_F(Unpacking, ASparseFileKeepsItsSize)
{
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = test::build_package(bundle_with({ ArchiveEntry::sparse("vostrel-desktop/data/holes", 8 << 20) }));
    auto result = install_package(package, m_location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    struct stat status {};
    ASSERT_EQ(stat((m_location / "data" / "holes").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 8 << 20);
    EXPECT_LT(status.st_blocks * 512, 1 << 20) << "the holes stay holes";
    expect_no_temporary_directories();
}

TEST_F(Unpacking, FromAFileAsFromMemory)
{
    auto bytes = good_package();
    auto path = m_root / "package.tar.gz";
    test::write_file(path, std::string(bytes.begin(), bytes.end()));
    auto package = PackageFile::open(path);
    ASSERT_TRUE(package.ok()) << package.error().message;
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto result = install_package(*package, m_location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(is_new_bundle(m_location));
    EXPECT_EQ(fs::read_symlink(m_location / "lib" / "current"), "../share");
    expect_no_temporary_directories();
}

TEST_F(Unpacking, ALaterEntryReplacesAnEarlierFileOrLinkByName)
{
    fs::create_directories(m_root / "outside");
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = test::build_package(bundle_with({
        ArchiveEntry::file("vostrel-desktop/config", "first"),
        ArchiveEntry::file("vostrel-desktop/config", "second"),
        ArchiveEntry::symlink("vostrel-desktop/current", "config"),
        ArchiveEntry::file("vostrel-desktop/current", "a file now"),
    }));
    auto result = install_package(package, m_location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(test::read_file(m_location / "config"), "second");
    EXPECT_FALSE(fs::is_symlink(m_location / "current"));
    EXPECT_EQ(test::read_file(m_location / "current"), "a file now");
}

// As a user without root's rights: a directory whose mode takes away its
// owner's search permission, listed after its child, gets that mode after
// the child got its own.
TEST_F(Unpacking, DirectoryModesAreAppliedDeepestFirst)
{
    for (auto const& path : { m_location, m_location / "bin", m_location / "bin" / "vostrel", m_location / "old-only", m_location / "vostrel-desktop.bundle" })
        ASSERT_EQ(lchown(path.c_str(), nobody, nogroup), 0);
    ::chmod(m_apps.c_str(), 0777);
    auto location = m_location;
    auto report = in_child([&] {
        if (!become_nobody())
            return std::string("could not become nobody");
        auto closed = ArchiveEntry::directory("vostrel-desktop/closed/", 0);
        auto package = test::build_package(bundle_with({
            ArchiveEntry::directory("vostrel-desktop/closed/inner/", 0750),
            ArchiveEntry::file("vostrel-desktop/closed/inner/file", "inside"),
            closed,
        }));
        RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
        return describe(install_package(package, location, runner));
    });
    EXPECT_EQ(report, "ok");
    struct stat status {};
    ASSERT_EQ(stat((m_location / "closed").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0u);
    ASSERT_EQ(stat((m_location / "closed" / "inner").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(test::read_file(m_location / "closed" / "inner" / "file"), "inside");
    ::chmod((m_location / "closed").c_str(), 0755);
    expect_no_temporary_directories();
}

TEST(UnpackInto, AnEmptyDirectoryOnlyWithNoFallbackToWeakerOpens)
{
    // The kernel here has openat2: a package unpacks. (Before Linux 5.6 the
    // unpacker refuses every package rather than open paths unconfined.)
    test::TempDir directory("vostrel-unpack-");
    auto package = good_package();
    auto result = unpack_package(package, directory.path());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(test::read_file(directory / "vostrel-desktop.bundle"), "com.vostrel.desktop\n");
}

}
