// The window-state file: what counts as records when it is read, the exact
// text it is written as, its place by the XDG rules, and how it is replaced.

#include "shell/plugins/window_state_file.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::shell::plugins;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A record's ten members with `replace` substituted for one of them (the
// whole `"name": value` text, or empty to leave it out) and `extra`
// appended.
std::string record_text(std::string_view leave_out = {}, std::string_view replacement = {}, std::string_view extra = {})
{
    // These values match sample_record(), so record_text() without arguments parses to exactly
    // that record. Change the two together. The values are kept as JSON text so that a case can
    // put any spelling in their place.
    std::vector<std::pair<std::string, std::string>> members {
        { "width", "1000" }, { "height", "700" }, { "x", "40" }, { "y", "50" }, { "prev_x", "30" }, { "prev_y", "20" },
        { "maximized", "false" }, { "visible", "true" }, { "decorated", "true" }, { "fullscreen", "false" },
    };
    std::string text = "{";
    bool first = true;
    for (auto const& [name, value] : members) {
        std::string member = "\"" + name + "\": " + value;
        // The replacement takes the place of the named member, so the order is kept. The default
        // empty name matches no member and leaves all ten in.
        if (name == leave_out)
            member = std::string(replacement);
        if (member.empty())
            continue;
        // The comma goes before a member and depends on whether one has been written, not on the
        // position in the list. Leaving out "width", the first one, therefore does not produce a
        // stray comma.
        text += (first ? "" : ", ") + member;
        first = false;
    }
    // The extra text may repeat a name already written, which the MemberTwice case uses.
    if (!extra.empty())
        text += std::string(first ? "" : ", ") + std::string(extra);
    return text + "}";
}

WindowRecord sample_record()
{
    // The fields are given by position: width, height, x, y, prev_x, prev_y, maximized, visible,
    // decorated, fullscreen. The six numbers all differ, so a reader that mixes up two of them is
    // caught.
    return WindowRecord { 1000, 700, 40, 50, 30, 20, false, true, true, false };
}

struct ReadCase {
    std::string name;
    std::string text;
    // The records read, or none when the file does not qualify.
    WindowRecords expected;
    // Makes GoogleTest print the case name rather than the bytes of the struct.
    friend void PrintTo(ReadCase const& c, std::ostream* out) { *out << c.name; }
};

class ReadTest : public testing::TestWithParam<ReadCase> { };

TEST_P(ReadTest, GivesTheRecordsOrNoneAtAll)
{
    auto const& c = GetParam();
    // An exact-size copy, so that AddressSanitizer sees a read past the end.
    std::unique_ptr<char[]> copy(new char[c.text.size()]);
    std::copy(c.text.begin(), c.text.end(), copy.get());
    // The length is passed explicitly because the copy has no terminating null.
    auto records = parse_window_state(std::string_view(copy.get(), c.text.size()));
    EXPECT_EQ(records, c.expected) << c.text;
}

WindowRecords main_with(WindowRecord record)
{
    return { { "main", record } };
}

// Returns a changed copy of the sample record, so that a case spells out just the field that
// differs. `change` must take the record by reference, or its edit is lost.
WindowRecord with(auto change)
{
    auto record = sample_record();
    change(record);
    return record;
}

// Gives arrays nested `depth` deep: 2 makes "[[]]".
std::string deep_value(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// One defect anywhere empties the whole result, so refused texts expect no records at all. The
// valid text "{}" gives the same, which means that this table cannot tell an empty file from a
// refused one.
std::vector<ReadCase> read_cases()
{
    auto main = [](std::string const& record) { return "{\"main\": " + record + "}"; };
    WindowRecords none;
    // The outer object and the record take two levels of nesting, so an ignored member may go
    // window_state_max_depth - 2 deep and one level more is refused. Widths run up to 2^32 - 1 and
    // positions over the signed 32-bit range. Numbers must be written as integers: 1000.0 and 1e3
    // are refused although their values are whole, while -0 is read as 0. The Utf16 text needs its
    // explicit length of 6, since it contains null bytes at which a plain literal would end.
    return {
        { "OneRecord", main(record_text()), main_with(sample_record()) },
        { "TwoRecords", "{\"main\": " + record_text() + ", \"settings\": " + record_text() + "}",
            { { "main", sample_record() }, { "settings", sample_record() } } },
        { "NoRecords", "{}", none },
        { "WhiteSpaceAround", " \n\t{ \"main\" : " + record_text() + " }\r\n ", main_with(sample_record()) },
        { "MembersInAnyOrder", main("{\"fullscreen\": false, \"decorated\": true, \"visible\": true, \"maximized\": false, \"prev_y\": 20, "
                                    "\"prev_x\": 30, \"y\": 50, \"x\": 40, \"height\": 700, \"width\": 1000}"),
            main_with(sample_record()) },
        { "TheDefaultRecordIsARecordToo", main("{\"width\": 0, \"height\": 0, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, "
                                               "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}"),
            main_with(WindowRecord {}) },
        { "AnyLabel", "{\"\": " + record_text() + ", \"fen\xc3\xaatre\": " + record_text() + "}",
            { { "", sample_record() }, { "fen\xc3\xaatre", sample_record() } } },

        // Members of other names are ignored, whatever they hold.
        { "EleventhMemberIgnored", main(record_text({}, {}, "\"zoom\": 2")), main_with(sample_record()) },
        { "EleventhMemberWithNestedValue", main(record_text({}, {}, "\"more\": {\"a\": [1, {\"b\": null}], \"c\": \"d\"}")), main_with(sample_record()) },
        { "IgnoredMemberNestedUpToTheLimit", main(record_text({}, {}, "\"deep\": " + deep_value(int(window_state_max_depth) - 2))), main_with(sample_record()) },
        { "IgnoredMemberNestedBeyondTheLimit", main(record_text({}, {}, "\"deep\": " + deep_value(int(window_state_max_depth) - 1))), none },

        // Missing members.
        { "NoFullscreen", main(record_text("fullscreen")), none },
        { "NoWidth", main(record_text("width")), none },
        { "NoPrevY", main(record_text("prev_y")), none },
        { "EmptyRecord", main("{}"), none },
        { "OneBadRecordSpoilsTheOthers", "{\"main\": " + record_text() + ", \"other\": " + record_text("visible") + "}", none },

        // Ranges.
        { "WidthAtItsLargest", main(record_text("width", "\"width\": 4294967295")), main_with(with([](auto& r) { r.width = 4294967295u; })) },
        { "WidthAboveRange", main(record_text("width", "\"width\": 4294967296")), none },
        { "WidthNegative", main(record_text("width", "\"width\": -1")), none },
        { "WidthMinusZero", main(record_text("width", "\"width\": -0")), main_with(with([](auto& r) { r.width = 0; })) },
        { "XAtItsSmallest", main(record_text("x", "\"x\": -2147483648")), main_with(with([](auto& r) { r.x = INT32_MIN; })) },
        { "XAtItsLargest", main(record_text("x", "\"x\": 2147483647")), main_with(with([](auto& r) { r.x = INT32_MAX; })) },
        { "XBelowRange", main(record_text("x", "\"x\": -2147483649")), none },
        { "XAboveRange", main(record_text("x", "\"x\": 2147483648")), none },
        { "PrevYAboveRange", main(record_text("prev_y", "\"prev_y\": 99999999999999999999")), none },

        // Types.
        { "WidthWithAFraction", main(record_text("width", "\"width\": 1000.0")), none },
        { "WidthWithAnExponent", main(record_text("width", "\"width\": 1e3")), none },
        { "WidthAsText", main(record_text("width", "\"width\": \"1000\"")), none },
        { "XAsBoolean", main(record_text("x", "\"x\": true")), none },
        { "HeightNull", main(record_text("height", "\"height\": null")), none },
        { "MaximizedAsNumber", main(record_text("maximized", "\"maximized\": 1")), none },
        { "VisibleAsText", main(record_text("visible", "\"visible\": \"true\"")), none },
        { "DecoratedAsObject", main(record_text("decorated", "\"decorated\": {}")), none },
        { "FullscreenAsArray", main(record_text("fullscreen", "\"fullscreen\": [false]")), none },
        { "RecordAsNumber", "{\"main\": 5}", none },
        { "RecordAsArray", "{\"main\": [" + record_text() + "]}", none },
        { "RecordAsNull", "{\"main\": null}", none },

        // The top level.
        { "TopLevelArray", "[" + record_text() + "]", none },
        { "TopLevelArrayOfObject", "[" + main(record_text()) + "]", none },
        { "TopLevelNull", "null", none },
        { "TopLevelString", "\"main\"", none },

        // Twice the same name: which one is meant cannot be told.
        { "MemberTwice", main(record_text({}, {}, "\"width\": 1000")), none },
        { "LabelTwice", "{\"main\": " + record_text() + ", \"main\": " + record_text() + "}", none },

        // Not JSON.
        { "Empty", "", none },
        { "WhiteSpaceOnly", " \n", none },
        { "Truncated", main(record_text()).substr(0, 60), none },
        { "TrailingText", main(record_text()) + " x", none },
        { "TwoObjects", main(record_text()) + main(record_text()), none },
        { "TrailingComma", "{\"main\": " + record_text() + ",}", none },
        { "Comment", "{/* saved */ \"main\": " + record_text() + "}", none },
        { "SingleQuotes", "{'main': " + record_text() + "}", none },

        // Not UTF-8.
        { "LabelWithAnInvalidByte", "{\"ma\xffin\": " + record_text() + "}", none },
        { "LabelWithAnOverlongSlash", "{\"\xc0\xaf\": " + record_text() + "}", none },
        { "LabelWithAnEncodedSurrogate", "{\"\xed\xa0\x80\": " + record_text() + "}", none },
        { "LabelWithALoneSurrogateEscape", "{\"\\ud800\": " + record_text() + "}", none },
        { "IgnoredMemberWithAnInvalidByte", main(record_text({}, {}, "\"note\": \"\xfe\"")), none },
        { "Latin1Outside", main(record_text()) + "\xa0", none },
        { "Utf16", std::string("\xff\xfe{\0}\0", 6), none },
    };
}

// GoogleTest takes the case name as part of the test name, so it must be unique in the table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTest, testing::ValuesIn(read_cases()), [](auto const& param_info) { return param_info.param.name; });

TEST(ReadLimitTest, AFileLargerThanTheLimitHoldsNoRecords)
{
    std::string record = "{\"main\": " + record_text() + "}";
    // JSON allows spaces after the value, so the padded text stays valid and its size alone
    // decides. The count makes it exactly window_state_max_file_size bytes long.
    std::string padded = record + std::string(window_state_max_file_size - record.size(), ' ');
    EXPECT_EQ(parse_window_state(padded).size(), 1u) << "exactly at the limit";
    EXPECT_TRUE(parse_window_state(padded + " ").empty()) << "one byte over it";
}

TEST(WriteTest, PrettyPrintedWithTwoSpacesMembersInOrderNoFinalLineBreak)
{
    // "settings" is listed first but written second: the output is ordered by label, not by the
    // order given here. Its four flags are the opposite of those of "main", so a flag that is
    // written as a constant or swapped shows up.
    WindowRecords records {
        { "settings", WindowRecord { 640, 480, -1920, 0, 7, 8, true, false, false, true } },
        { "main", WindowRecord { 2400, 1600, 300, 200, 0, 25, false, true, true, false } },
    };
    EXPECT_EQ(serialize_window_state(records),
        "{\n"
        "  \"main\": {\n"
        "    \"width\": 2400,\n"
        "    \"height\": 1600,\n"
        "    \"x\": 300,\n"
        "    \"y\": 200,\n"
        "    \"prev_x\": 0,\n"
        "    \"prev_y\": 25,\n"
        "    \"maximized\": false,\n"
        "    \"visible\": true,\n"
        "    \"decorated\": true,\n"
        "    \"fullscreen\": false\n"
        "  },\n"
        "  \"settings\": {\n"
        "    \"width\": 640,\n"
        "    \"height\": 480,\n"
        "    \"x\": -1920,\n"
        "    \"y\": 0,\n"
        "    \"prev_x\": 7,\n"
        "    \"prev_y\": 8,\n"
        "    \"maximized\": true,\n"
        "    \"visible\": false,\n"
        "    \"decorated\": false,\n"
        "    \"fullscreen\": true\n"
        "  }\n"
        "}");
    // The expected text above pins the format; this shows that the reader accepts it and loses
    // nothing.
    EXPECT_EQ(parse_window_state(serialize_window_state(records)), records);
}

TEST(WriteTest, NoRecordsIsAnEmptyObject)
{
    EXPECT_EQ(serialize_window_state({}), "{}");
}

TEST(WriteTest, LabelsAreEscapedAndTheExtremesSurvive)
{
    // The label holds a quote, a backslash, a line break and a control character. The numbers sit
    // at the ends of their ranges: the width would turn into -1 if it passed through a signed
    // 32-bit integer.
    WindowRecords records {
        { "a\"b\\c\n\x01", WindowRecord { 4294967295u, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, false, true, true, false } },
    };
    auto text = serialize_window_state(records);
    EXPECT_THAT(text, testing::HasSubstr("\"a\\\"b\\\\c\\n\\u0001\": {"));
    EXPECT_EQ(parse_window_state(text), records);
}

// The environment of one case, restored afterwards.
class Environment {
public:
    // A null `value` removes the variable, which is not the same as setting it to an empty string.
    void set(char const* name, char const* value)
    {
        // The value is saved on the first change alone. Setting the same name again, as PathTest
        // does in its loop, would otherwise save the test's own value and restore that.
        if (!m_saved.contains(name)) {
            char const* old = std::getenv(name);
            // The value is copied into a string because a later setenv may invalidate the pointer
            // that getenv returned.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Runs on an early return from a failed ASSERT too, so later tests in the process find the
    // environment as it was.
    ~Environment()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // Maps each changed variable to its former value; nullopt means that it was not set and has to
    // be removed again.
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(PathTest, FollowsTheXdgBaseDirectoryRules)
{
    Environment environment;
    // Set even though XDG_CONFIG_HOME is usable at first, so that the first expectation shows
    // which of the two wins.
    environment.set("HOME", "/home/someone");
    environment.set("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(window_state_path("com.vostrel.desktop", ".window-state.json"), fs::path("/elsewhere/config/com.vostrel.desktop/.window-state.json"));
    // Unset, empty or relative: $HOME/.config.
    for (char const* unusable : { static_cast<char const*>(nullptr), "", "relative/config" }) {
        // The three values stand for unset, empty and relative; in each case the path must fall
        // back to the home directory.
        environment.set("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(window_state_path("com.vostrel.desktop", ".window-state.json"), fs::path("/home/someone/.config/com.vostrel.desktop/.window-state.json"))
            << (unusable ? unusable : "(unset)");
    }
    // Without a usable $HOME, the account's home directory.
    environment.set("HOME", "");
    auto from_account = window_state_path("com.vostrel.desktop", ".window-state.json");
    // The account's home depends on the machine and may not be found, so having no path is
    // accepted, and otherwise just the shape is checked.
    if (from_account) {
        EXPECT_TRUE(from_account->is_absolute());
        // Going up twice strips the file name and the application folder, which leaves the
        // configuration folder itself.
        EXPECT_EQ(from_account->parent_path().parent_path().filename(), ".config");
    }
}

TEST(PathTest, NamesThatAreNotPlainGiveNoPlace)
{
    Environment environment;
    // A usable base, so that the refusals below can come from nothing but the names.
    environment.set("XDG_CONFIG_HOME", "/config");
    // The identifier has to be one plain folder name. The last entry is given its length of 3
    // because a view made from the literal alone would end at the null and hold the acceptable
    // name "a".
    for (std::string_view app_id : std::vector<std::string_view> { "", ".", "..", "a/b", std::string_view("a\0b", 3) })
        EXPECT_FALSE(window_state_path(app_id, ".window-state.json")) << app_id;
    // The file name is held to the same rule; "../x" would land outside the application's folder.
    EXPECT_FALSE(window_state_path("com.vostrel.desktop", "../x"));
    EXPECT_FALSE(window_state_path("com.vostrel.desktop", ""));
}

TEST(FileTest, AMissingOrUnreadableFileHoldsNoRecords)
{
    test::TempDir dir;
    EXPECT_TRUE(read_window_state_file(dir / "missing.json").empty());
    // A directory where the file should be cannot be read as one.
    fs::create_directory(dir / "a-directory.json");
    EXPECT_TRUE(read_window_state_file(dir / "a-directory.json").empty());
    test::write_file(dir / "good.json", "{\"main\": " + record_text() + "}");
    // The good file shows that the empty results around it come from the files and not from a
    // reader that finds nothing anywhere.
    EXPECT_EQ(read_window_state_file(dir / "good.json"), main_with(sample_record()));
    // The record is valid and the rest is spaces, so the size is the sole reason for refusing it.
    test::write_file(dir / "large.json", "{\"main\": " + record_text() + "}" + std::string(window_state_max_file_size, ' '));
    EXPECT_TRUE(read_window_state_file(dir / "large.json").empty());
}

// A FIFO is opened without waiting for a writer, and it is not a file.
TEST(FileTest, AFifoAtThePlaceHoldsNoRecordsAndDoesNotBlock)
{
    test::TempDir dir;
    auto path = dir / ".window-state.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The read runs on its own thread so that the test can give up on it: opening a FIFO for
    // reading without O_NONBLOCK waits until someone opens it for writing.
    auto read = std::async(std::launch::async, [&] { return read_window_state_file(path); });
    if (read.wait_for(10s) != std::future_status::ready) {
        // Lets the blocked reader go, so that the test can end.
        int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With O_NONBLOCK the open fails when no reader has the FIFO open, and then there is
        // nothing to close.
        if (writer >= 0)
            ::close(writer);
        // FAIL returns from the test, and the destructor of a future made by std::async waits for
        // its thread. Without the open above, a blocked reader would hang the test right here.
        FAIL() << "reading a FIFO waited for a writer";
    }
    EXPECT_TRUE(read.get().empty());
}

// Lists the entries of one folder, names with a leading dot included. They are sorted because
// directory_iterator gives them in no particular order, and the callers compare against fixed
// lists.
std::vector<std::string> names_in(fs::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileTest, WritingMakesTheDirectoriesAndReplacesTheFileLeavingNothingElse)
{
    test::TempDir dir;
    auto path = dir / "config/com.vostrel.desktop/.window-state.json";
    // Neither of the two folders exists yet, so the write has to create both.
    ASSERT_TRUE(write_window_state_file(path, "{}"));
    EXPECT_EQ(test::read_file(path), "{}");
    ASSERT_TRUE(write_window_state_file(path, "{\"main\": {}}"));
    EXPECT_EQ(test::read_file(path), "{\"main\": {}}");
    // A temporary file left over from either write would appear in this list.
    EXPECT_THAT(names_in(path.parent_path()), testing::ElementsAre(".window-state.json"));
}

TEST(FileTest, TheNewFileKeepsTheOldOnesPermissions)
{
    test::TempDir dir;
    auto path = dir / ".window-state.json";
    test::write_file(path, "{}");
    // The mode is set explicitly, since the mode a file gets on creation depends on the umask.
    // 0640 differs from the common 0600 and 0644, so a new file with either of those would be
    // noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write_window_state_file(path, "{ }"));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST(FileTest, AFileKeptAsASymbolicLinkStaysOne)
{
    test::TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    test::write_file(dir / "dotfiles/window-state.json", "{}");
    fs::create_symlink(dir / "dotfiles/window-state.json", dir / "config/.window-state.json");
    // The new text has to go to the link's target. A rename onto the given path would replace the
    // link with a regular file and leave the target with its old text.
    ASSERT_TRUE(write_window_state_file(dir / "config/.window-state.json", "{ }"));
    EXPECT_TRUE(fs::is_symlink(dir / "config/.window-state.json"));
    EXPECT_EQ(test::read_file(dir / "dotfiles/window-state.json"), "{ }");
    EXPECT_THAT(names_in(dir / "dotfiles"), testing::ElementsAre("window-state.json"));
}

// Only a regular file is replaced, or a place where nothing is; a rename
// would put a file in place of anything else, through a link anywhere
// (run as root, a link to /dev/zero replaced the device).
struct NotAFileCase {
    std::string name;
    // Makes the thing at `path`; false when it cannot be made here.
    std::function<bool(fs::path const& path)> make;
    // When true, the thing is made elsewhere and the path being written is a symbolic link to it.
    bool through_a_link;
    friend void PrintTo(NotAFileCase const& c, std::ostream* out) { *out << c.name; }
};

class NotAFileTest : public testing::TestWithParam<NotAFileCase> { };

// Like the other makers, returns false on failure, which the test turns into a skip.
bool make_fifo(fs::path const& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Binding a Unix socket creates its entry in the file system, and that entry stays after the
// descriptor is closed, so no listener is needed.
bool make_socket(fs::path const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array and the terminating null has to fit too, so a path exactly as long
    // as the array is already too long. The strcpy below relies on this check.
    if (fd < 0 || path.string().size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    bool bound = ::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A device of its own (as /dev/null is, 1:3), in the test's folder.
bool make_device(fs::path const& path)
{
    // Making a device node normally takes root rights, so for an ordinary user this case is
    // skipped.
    return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

bool make_directory(fs::path const& path)
{
    return fs::create_directory(path);
}

TEST_P(NotAFileTest, IsLeftAsItIsAndNothingIsWritten)
{
    auto const& c = GetParam();
    test::TempDir dir;
    auto thing = dir / "thing";
    if (!c.make(thing))
        GTEST_SKIP() << "cannot make one here: " << std::strerror(errno);
    struct stat before {};
    // lstat looks at the entry itself without following links. This state is compared with the one
    // after the write.
    ASSERT_EQ(::lstat(thing.c_str(), &before), 0);
    auto path = thing;
    // The link goes into a folder of its own, so the listing of the outer folder below still shows
    // just what was put there.
    if (c.through_a_link) {
        fs::create_directories(dir / "config");
        path = dir / "config/.window-state.json";
        fs::create_symlink(thing, path);
    }

    auto written = write_window_state_file(path, "{}");
    ASSERT_FALSE(written);
    // The message names the path that was asked for, which is the link and not its target.
    EXPECT_EQ(written.error().message, path.string() + " is not a regular file");
    // The separate check has to agree with the writer about the same path.
    EXPECT_FALSE(is_regular_or_missing(path));
    struct stat after {};
    ASSERT_EQ(::lstat(thing.c_str(), &after), 0);
    // The same inode number and file type show that the entry was not replaced by a new file under
    // the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(fs::is_symlink(path), c.through_a_link);
    EXPECT_THAT(names_in(dir.path()), testing::Contains("thing"));
    // The folder holds "thing" and, for a link, "config" as well, hence 1 or 2 entries.
    EXPECT_EQ(names_in(dir.path()).size(), c.through_a_link ? 2u : 1u) << "something was left beside it";
}

// A directory appears here only behind a link; one at the path itself is tried in
// AFailedWriteLeavesTheOldFileAsItWas.
INSTANTIATE_TEST_SUITE_P(Cases, NotAFileTest,
    testing::Values(NotAFileCase { "LinkToAFifo", make_fifo, true }, NotAFileCase { "LinkToASocket", make_socket, true },
        NotAFileCase { "LinkToADevice", make_device, true }, NotAFileCase { "LinkToADirectory", make_directory, true },
        NotAFileCase { "AFifo", make_fifo, false }, NotAFileCase { "ASocket", make_socket, false }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(FileTest, ALinkToWhereNothingIsYetGetsAFileThere)
{
    test::TempDir dir;
    fs::create_directories(dir / "config");
    // The link dangles, and the folder "dotfiles" does not exist either, so writing has to make
    // that folder too.
    fs::create_symlink(dir / "dotfiles/window-state.json", dir / "config/.window-state.json");
    // A link whose target is absent counts as missing, not as something of another kind.
    EXPECT_TRUE(is_regular_or_missing(dir / "config/.window-state.json"));
    ASSERT_TRUE(write_window_state_file(dir / "config/.window-state.json", "{}"));
    EXPECT_EQ(test::read_file(dir / "config/.window-state.json"), "{}");
}

TEST(FileTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    test::TempDir dir;
    auto path = dir / ".window-state.json";
    test::write_file(path, "{\"old\": true}");
    // The file's place is taken by a directory that is not empty: the
    // rename cannot replace it.
    auto blocked = dir / "blocked";
    fs::create_directories(blocked / "not-empty");
    EXPECT_FALSE(write_window_state_file(blocked, "{}"));
    // The list is in byte order, which puts the leading dot before the letter. Any leftover of the
    // refused write would be a third entry.
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre(".window-state.json", "blocked"));
    // A parent that is a file.
    EXPECT_FALSE(write_window_state_file(path / "inside.json", "{}"));
    // `path` was used as a folder in the write above; its text must have survived that attempt.
    EXPECT_EQ(test::read_file(path), "{\"old\": true}");
}

}
