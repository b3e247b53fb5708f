// The desktop files the build generates from its one declaration
// (cmake/VostrelDesktopIntegration.cmake): the declaration against the
// configuration record, the desktop entry and the metainfo against their
// validators and the record, the icons against their sizes, and the bundle
// that the install step lays out.

#include "config/config.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vostrel::packaging_test {

namespace {

namespace fs = std::filesystem;

// An owning string, because the checks below join it with + to other pieces of text.
std::string const app_id(config::app_id);
// Uses the first scheme only; MatchesTheConfigurationRecord makes sure that there is exactly one.
std::string const scheme_type = "x-scheme-handler/" + std::string(config::deep_link_schemes[0]);

// Empty parts are dropped, so "a,,b," gives "a" and "b", and blank lines in a report do not turn
// up as lines.
std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// Lines of a validator's report that are errors or warnings.
std::vector<std::string> complaints(std::string const& report, std::vector<std::string> const& markers)
{
    // A line is kept if it contains a marker anywhere. The break keeps a line that contains two
    // markers from being listed twice.
    std::vector<std::string> found;
    for (auto const& line : split(report, '\n')) {
        for (auto const& marker : markers) {
            if (line.find(marker) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

TEST(DesktopDeclaration, MatchesTheConfigurationRecord)
{
    // The macros come from the build's declaration and the constants from the C++ record. The two
    // are kept separately, so this test is what catches a change made in only one of them.
    EXPECT_EQ(VOSTREL_DECLARED_APP_ID, config::app_id);
    EXPECT_EQ(VOSTREL_DECLARED_DISPLAY_NAME, config::display_name);
    EXPECT_EQ(VOSTREL_DECLARED_PACKAGE_NAME, config::package_name);
    EXPECT_EQ(VOSTREL_DECLARED_VERSION, config::version);
    EXPECT_EQ(VOSTREL_DECLARED_BUNDLE_MARKER, config::bundle_marker_file);
    ASSERT_EQ(config::deep_link_schemes.size(), 1u) << "the desktop entry declares one scheme";
    EXPECT_EQ(VOSTREL_DECLARED_SCHEME, config::deep_link_schemes[0]);
    std::vector<std::string> record_icons(config::icon_files.begin(), config::icon_files.end());
    // Compared as vectors, so the order of the icons has to agree too, not just the set of names.
    EXPECT_EQ(split(VOSTREL_DECLARED_ICON_FILES, ','), record_icons);
}

TEST(DesktopEntry, PassesDesktopFileValidateWithoutAWord)
{
    auto result = test::run_command({ "desktop-file-validate", VOSTREL_DESKTOP_ENTRY });
    ASSERT_NE(result.status, -1) << "desktop-file-validate did not run (scripts/setup.sh installs desktop-file-utils)";
    EXPECT_EQ(result.status, 0) << result.output;
    // The exit status is not enough, because the validator can print warnings or hints and still
    // exit with 0.
    EXPECT_EQ(result.output, "") << "every error, warning and hint counts";
}

TEST(DesktopEntry, CarriesTheRecordsNamesIconSchemeAndWindowClass)
{
    // Read as GLib reads desktop entries (GIO itself would refuse it here:
    // `vostrel-desktop` is not on this search path).
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, VOSTREL_DESKTOP_ENTRY, G_KEY_FILE_NONE, nullptr)) << VOSTREL_DESKTOP_ENTRY;
    // GLib returns a newly allocated string, or null for a missing key. The text is copied before
    // it is freed, and a missing key reads as "(none)", so it cannot be confused with a key that
    // is present but empty.
    auto text = [&](char const* key) {
        char* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string result = value ? value : "(none)";
        g_free(value);
        return result;
    };
    EXPECT_EQ(text("Type"), "Application");
    EXPECT_EQ(text("Name"), config::display_name);
    EXPECT_EQ(text("Icon"), app_id);
    EXPECT_EQ(text("Exec"), std::string(config::package_name) + " %u") << "one link at a time, as the program takes them";
    // The list is read as one raw string, so the closing semicolon is part of the comparison.
    EXPECT_EQ(text("MimeType"), scheme_type + ";");
    EXPECT_EQ(text("StartupWMClass"), app_id) << "the GTK backend sets the window's class to the identifier";
    EXPECT_EQ(text("StartupNotify"), "true");
    EXPECT_EQ(text("Categories"), "Office;Finance;");
    EXPECT_NE(text("Comment"), "(none)");
    EXPECT_EQ(fs::path(VOSTREL_DESKTOP_ENTRY).filename(), app_id + ".desktop");
    g_key_file_free(file);
}

TEST(Metainfo, PassesAppstreamValidateWithoutErrorsOrWarnings)
{
    // Without the network the result does not depend on remote servers, and without colour no
    // escape codes get into the text that complaints() searches. The pedantic run also reports
    // lesser remarks, which are left out by looking only for "E: " and "W: ".
    auto result = test::run_command({ "appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", VOSTREL_METAINFO });
    ASSERT_NE(result.status, -1) << "appstreamcli did not run (scripts/setup.sh installs appstream)";
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(complaints(result.output, { "E: ", "W: " }), std::vector<std::string> {}) << result.output;
}

TEST(Metainfo, NamesTheRecordsIdentityLaunchableSchemeAndVersion)
{
    std::string xml = test::read_file(VOSTREL_METAINFO);
    std::string version(config::version);
    // A plain text search, so spacing and the order of attributes count. The release element is
    // matched only up to its version, which leaves room for further attributes after it.
    for (std::string const& expected : std::vector<std::string> {
             "<component type=\"desktop-application\">",
             "<id>" + app_id + "</id>",
             "<name>" + std::string(config::display_name) + "</name>",
             "<launchable type=\"desktop-id\">" + app_id + ".desktop</launchable>",
             "<mediatype>" + scheme_type + "</mediatype>",
             "<binary>" + std::string(config::package_name) + "</binary>",
             "<release version=\"" + version + "\"",
         })
        EXPECT_NE(xml.find(expected), std::string::npos) << "no " << expected << " in\n" << xml;
    EXPECT_EQ(fs::path(VOSTREL_METAINFO).filename(), app_id + ".metainfo.xml");
}

// The install step: the executable, its marker, the desktop files and the
// per-user installer, nothing else; each icon at the size of its folder,
// one for every PNG of the record's icon list.
class Bundle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The install step runs once for the whole suite, since the tests only read the result.
        // The directory is held by a pointer so that it is created here and removed in
        // TearDownTestSuite, not at the program's start and exit.
        s_dir = std::make_unique<test::TempDir>("vostrel-bundle-");
        // An empty result means that the installation failed, with the reason in s_problem. Each
        // test asserts s_bundle before using it.
        s_bundle = install_bundle(s_dir->path(), s_problem);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static inline std::unique_ptr<test::TempDir> s_dir;
    static inline std::optional<fs::path> s_bundle;
    static inline std::string s_problem;
};

TEST_F(Bundle, HoldsTheProgramItsMarkerDesktopFilesAndInstaller)
{
    ASSERT_TRUE(s_bundle) << s_problem;
    std::set<std::string> files;
    // Collects files at every depth by their path relative to the bundle. The comparison of whole
    // sets then fails for an extra file as well as for a missing one.
    for (auto const& entry : fs::recursive_directory_iterator(*s_bundle)) {
        if (!entry.is_directory())
            files.insert(entry.path().lexically_relative(*s_bundle).string());
    }
    std::set<std::string> expected {
        "vostrel-desktop",
        "vostrel-desktop.bundle",
        "libvostrel-desktop.so",
        "libvostrel-hand-over.so",
        "libvostrel-shell-gtk.so",
        "web-extensions/libvostrel-page-bridge.so",
        "install.sh",
        "vostrel-update-helper",
        "share/applications/" + app_id + ".desktop",
        "share/metainfo/" + app_id + ".metainfo.xml",
        "share/icons/hicolor/32x32/apps/" + app_id + ".png",
        "share/icons/hicolor/128x128/apps/" + app_id + ".png",
        "share/icons/hicolor/256x256/apps/" + app_id + ".png",
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(test::read_file(*s_bundle / config::bundle_marker_file), app_id + "\n");
    auto executable = fs::status(*s_bundle / "vostrel-desktop").permissions();
    auto installer = fs::status(*s_bundle / "install.sh").permissions();
    EXPECT_NE(executable & fs::perms::owner_exec, fs::perms::none);
    // The installer must be executable for users other than its owner, whereas for the program
    // only the owner's bit is checked.
    EXPECT_NE(installer & fs::perms::others_exec, fs::perms::none);
    // The installed entry is byte for byte the file that the DesktopEntry tests examine, so their
    // findings hold for the bundle too.
    EXPECT_EQ(test::read_file(*s_bundle / "share/applications" / (app_id + ".desktop")), test::read_file(VOSTREL_DESKTOP_ENTRY));
}

TEST_F(Bundle, EachIconHasTheSizeOfItsFolderAndEveryPngOfTheRecordIsThere)
{
    ASSERT_TRUE(s_bundle) << s_problem;
    std::set<std::string> sizes;
    for (auto const& folder : fs::directory_iterator(*s_bundle / "share/icons/hicolor")) {
        auto icon = folder.path() / "apps" / (app_id + ".png");
        auto size = png_size(icon);
        ASSERT_TRUE(size) << icon << " is not a PNG file";
        // The size is read from the picture itself and written like the folder's name: a width of
        // 128 and a height of 128 give "128x128". A picture of another size in that folder fails
        // here.
        EXPECT_EQ(std::to_string(size->first) + "x" + std::to_string(size->second), folder.path().filename().string()) << icon;
        sizes.insert(folder.path().filename().string());
    }
    std::set<std::string> from_record;
    // The record may list icons in other formats; those have no place in the icon theme folders
    // compared here, so only the PNG files count.
    for (std::string_view file : config::icon_files) {
        if (!file.ends_with(".png"))
            continue;
        auto size = png_size(source_dir() / "config" / file);
        ASSERT_TRUE(size) << file;
        from_record.insert(std::to_string(size->first) + "x" + std::to_string(size->second));
    }
    // Equal sets mean that no size of the record is missing from the bundle and that the bundle
    // has none beyond them. Two PNG files of the same size would count once.
    EXPECT_EQ(sizes, from_record);
}

}

}
