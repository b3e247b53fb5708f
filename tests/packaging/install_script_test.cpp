// The per-user installer (install.sh in the bundle), run as a user would
// run it from the unpacked bundle, in a throwaway home: what it installs,
// that the desktop's own tools (xdg-mime, GIO) find it, and that
// `--uninstall` gives the home back as it was, the link association
// included.

#include "config/config.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vostrel::packaging_test {

namespace {

namespace fs = std::filesystem;

std::string const entry_name = std::string(config::app_id) + ".desktop";
std::string const scheme_type = "x-scheme-handler/" + std::string(config::deep_link_schemes[0]);

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The program a desktop entry starts, as GIO reads its Exec line: the key
// file's escapes undone, then the shell-like quoting.
std::string exec_program(fs::path const& entry)
{
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info)
        return "(GIO cannot read " + entry.string() + ")";
    std::string program;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr)) {
        program = argv[0];
        g_strfreev(argv);
    }
    g_object_unref(info);
    return program;
}

struct HomeLayout {
    fs::path home;
    bool xdg_variables { true }; // else the defaults under ~/.local and ~/.config
    fs::path data() const { return xdg_variables ? home / "data" : home / ".local/share"; }
    fs::path config() const { return xdg_variables ? home / "config" : home / ".config"; }
    fs::path state() const { return xdg_variables ? home / "state" : home / ".local/state"; }
};

class InstallScript : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_package = std::make_unique<test::TempDir>("vostrel-unpacked-");
        s_bundle = install_bundle(s_package->path(), s_problem);
    }
    static void TearDownTestSuite() { s_package.reset(); }

    void SetUp() override { ASSERT_TRUE(s_bundle) << "cmake --install failed:\n" << s_problem; }

    void use_home(std::string const& name, bool xdg_variables = true)
    {
        m_layout = HomeLayout { m_dir.path() / name, xdg_variables };
        fs::create_directories(m_layout.home);
    }

    // Runs a command in the throwaway home's session.
    test::CommandResult run(std::vector<std::string> command) const
    {
        std::vector<std::string> argv { "env", "-u", "XDG_CURRENT_DESKTOP", "-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME", "-u",
            "XDG_STATE_HOME", "-u", "KDE_SESSION_VERSION", "HOME=" + m_layout.home.string() };
        if (m_layout.xdg_variables) {
            argv.push_back("XDG_DATA_HOME=" + m_layout.data().string());
            argv.push_back("XDG_CONFIG_HOME=" + m_layout.config().string());
            argv.push_back("XDG_STATE_HOME=" + m_layout.state().string());
        }
        argv.insert(argv.end(), command.begin(), command.end());
        return test::run_command(argv);
    }

    test::CommandResult install(fs::path const& from) const { return run({ (from / "install.sh").string() }); }
    test::CommandResult uninstall() const { return run({ (installed_bundle() / "install.sh").string(), "--uninstall" }); }
    std::string default_handler() const { return trimmed(run({ "xdg-mime", "query", "default", scheme_type }).output); }
    // The handler as GIO (gio open, GTK desktops) finds it.
    std::string gio_default_handler() const
    {
        std::string report = run({ "env", "LC_ALL=C.UTF-8", "gio", "mime", scheme_type }).output;
        std::string const start = "Default application for \u201c" + scheme_type + "\u201d: ";
        auto at = report.find(start);
        if (at == std::string::npos)
            return "";
        auto end = report.find('\n', at);
        return report.substr(at + start.size(), end == std::string::npos ? std::string::npos : end - at - start.size());
    }
    fs::path installed_bundle() const { return m_layout.data() / "vostrel-desktop"; }
    fs::path installed_entry() const { return m_layout.data() / "applications" / entry_name; }
    Snapshot home() const { return snapshot(m_layout.home); }

    // What every install leaves: the copy, its desktop entry starting it by
    // its absolute path, the icons, and the scheme's handler.
    void expect_installed(bool xdg_mime_reads_exec = true) const
    {
        EXPECT_TRUE(fs::exists(installed_bundle() / config::bundle_marker_file));
        EXPECT_EQ(test::read_file(installed_bundle() / "vostrel-desktop"), test::read_file(*s_bundle / "vostrel-desktop"));
        EXPECT_EQ(exec_program(installed_entry()), (installed_bundle() / "vostrel-desktop").string());
        auto validated = test::run_command({ "desktop-file-validate", installed_entry().string() });
        EXPECT_EQ(validated.status, 0) << validated.output;
        EXPECT_EQ(validated.output, "");
        for (auto size : { "32x32", "128x128", "256x256" }) {
            auto icon = m_layout.data() / "icons/hicolor" / size / "apps" / (std::string(config::app_id) + ".png");
            EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
        }
        EXPECT_EQ(gio_default_handler(), entry_name);
        // xdg-mime's query takes the Exec line up to its first space, so it
        // cannot see a program whose path has to be quoted.
        if (xdg_mime_reads_exec) {
            EXPECT_EQ(default_handler(), entry_name);
        }
    }

    static inline std::unique_ptr<test::TempDir> s_package;
    static inline std::optional<fs::path> s_bundle;
    static inline std::string s_problem;
    test::TempDir m_dir { "vostrel-install-" };
    HomeLayout m_layout;
};

// Homes as users have them; each is installed into and uninstalled from,
// and must come back as it was.
struct HomeCase {
    std::string name;
    std::string home_name;
    bool xdg_variables { true };
    // Fills the home before the install.
    std::function<void(HomeLayout const&)> prepare;
    // Installs twice, the second time from the installed copy (an update of
    // the per-user install).
    bool twice { false };
    // The scheme's handler before the install and after the uninstall.
    std::string handler_before;
    bool xdg_mime_reads_exec { true };
    friend void PrintTo(HomeCase const& c, std::ostream* out) { *out << c.name; }
};

void other_handler(HomeLayout const& layout)
{
    fs::create_directories(layout.data() / "applications");
    test::write_file(layout.data() / "applications/other-links.desktop",
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/vostrel-desktop;\n");
    fs::create_directories(layout.config());
    test::write_file(layout.config() / "mimeapps.list",
        "[Added Associations]\ntext/plain=other-links.desktop;\n\n[Default Applications]\n"
        "x-scheme-handler/vostrel-desktop=other-links.desktop\ntext/plain=other-links.desktop\n");
}

// A list of the user's own without the group xdg-mime puts defaults in.
void list_without_defaults(HomeLayout const& layout)
{
    fs::create_directories(layout.config());
    test::write_file(layout.config() / "mimeapps.list", "[Added Associations]\ntext/plain=other-links.desktop;\n");
}

class InstallScriptHomes : public InstallScript, public testing::WithParamInterface<HomeCase> { };

TEST_P(InstallScriptHomes, InstallsRegistersTheSchemeAndUninstallsToTheHomeAsItWas)
{
    auto const& c = GetParam();
    use_home(c.home_name, c.xdg_variables);
    if (c.prepare)
        c.prepare(m_layout);
    auto before = home();
    ASSERT_EQ(default_handler(), c.handler_before);

    auto installed = install(*s_bundle);
    ASSERT_EQ(installed.status, 0) << installed.output;
    expect_installed(c.xdg_mime_reads_exec);
    if (c.twice) {
        auto again = install(installed_bundle());
        ASSERT_EQ(again.status, 0) << again.output;
        expect_installed(c.xdg_mime_reads_exec);
    }

    auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(difference(before, home()), "") << "the uninstall left the home changed";
    EXPECT_EQ(default_handler(), c.handler_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallScriptHomes,
    testing::Values(
        HomeCase { "EmptyHomeWithXdgVariables", "home", true, {}, false, "" },
        HomeCase { "EmptyHomeWithTheDefaultDirectories", "home", false, {}, false, "" },
        HomeCase { "AnotherProgramHandledTheScheme", "home", true, other_handler, false, "other-links.desktop" },
        HomeCase { "InstalledTwiceTheSecondTimeFromTheCopy", "home", true, other_handler, true, "other-links.desktop" },
        HomeCase { "AListWithoutADefaultsGroup", "home", true, list_without_defaults, true, "" },
        HomeCase { "HomePathWithSpaceAndQuote", "Jo's \"home\" $HOME", true, {}, false, "", false },
        HomeCase { "ApplicationsAndIconsFoldersExistedEmpty", "home", true,
            [](HomeLayout const& layout) {
                fs::create_directories(layout.data() / "applications");
                fs::create_directories(layout.data() / "icons/hicolor");
                fs::create_directories(layout.config());
            },
            false, "" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(InstallScript, UninstallKeepsWhatTheUserChangedMeanwhileAndPutsTheOldHandlerBack)
{
    use_home("home");
    other_handler(m_layout);
    auto installed = install(*s_bundle);
    ASSERT_EQ(installed.status, 0) << installed.output;

    // Since the install the user made another choice in the same list.
    auto mimeapps = m_layout.config() / "mimeapps.list";
    test::write_file(mimeapps, test::read_file(mimeapps) + "text/html=other-links.desktop\n");

    auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    std::string list = test::read_file(mimeapps);
    EXPECT_NE(list.find("text/html=other-links.desktop\n"), std::string::npos) << list;
    EXPECT_EQ(list.find(entry_name), std::string::npos) << list;
    EXPECT_EQ(default_handler(), "other-links.desktop");
    EXPECT_FALSE(fs::exists(installed_bundle()));
    EXPECT_FALSE(fs::exists(installed_entry()));
}

// Between the install and the uninstall the user makes another program the
// default for another type, with the desktop's own tool; an update runs the
// installed copy's install.sh again. The uninstall takes out only the lines
// the install added.
struct LaterChoiceCase {
    std::string name;
    std::function<void(HomeLayout const&)> prepare;
    bool reinstalled;
    // The handler of the scheme before the install and after the uninstall.
    std::string handler_before;
    // mimeapps.list after the uninstall.
    std::string list_after;
    friend void PrintTo(LaterChoiceCase const& c, std::ostream* out) { *out << c.name; }
};

class InstallScriptLaterChoice : public InstallScript, public testing::WithParamInterface<LaterChoiceCase> { };

TEST_P(InstallScriptLaterChoice, UninstallKeepsTheAssociationMadeAfterTheInstall)
{
    auto const& c = GetParam();
    use_home("home");
    if (c.prepare)
        c.prepare(m_layout);
    auto installed = install(*s_bundle);
    ASSERT_EQ(installed.status, 0) << installed.output;
    auto chosen = run({ "xdg-mime", "default", "org.gnome.Evince.desktop", "application/pdf" });
    ASSERT_EQ(chosen.status, 0) << chosen.output;
    if (c.reinstalled) {
        auto again = install(installed_bundle());
        ASSERT_EQ(again.status, 0) << again.output;
        expect_installed();
    }

    auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(test::read_file(m_layout.config() / "mimeapps.list"), c.list_after);
    EXPECT_EQ(default_handler(), c.handler_before);
    EXPECT_FALSE(fs::exists(installed_bundle()));
}

std::string const evince_default = "application/pdf=org.gnome.Evince.desktop\n";
std::string const other_handler_list = "[Added Associations]\ntext/plain=other-links.desktop;\n\n[Default Applications]\n"
                                       "x-scheme-handler/vostrel-desktop=other-links.desktop\ntext/plain=other-links.desktop\n";

INSTANTIATE_TEST_SUITE_P(Cases, InstallScriptLaterChoice,
    testing::Values(LaterChoiceCase { "EmptyHomeReinstalled", {}, true, "", "\n[Default Applications]\n" + evince_default },
        LaterChoiceCase { "EmptyHome", {}, false, "", "\n[Default Applications]\n" + evince_default },
        LaterChoiceCase { "AnotherProgramHandledTheSchemeReinstalled", other_handler, true, "other-links.desktop",
            other_handler_list + evince_default },
        LaterChoiceCase { "AListWithoutADefaultsGroupReinstalled", list_without_defaults, true, "",
            "[Added Associations]\ntext/plain=other-links.desktop;\n\n[Default Applications]\n" + evince_default }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(InstallScript, InstallThatFailsHalfWayIsUndoneByTheUninstall)
{
    use_home("home");
    auto before = home();
    // An xdg-mime that cannot set a default: the install stops at the
    // association, with the bundle, entry and icons already in place.
    auto tools = m_dir.path() / "tools";
    fs::create_directories(tools);
    test::write_file(tools / "xdg-mime", "#!/bin/sh\n[ \"$1\" = default ] && exit 4\nexec xdg-mime-real \"$@\"\n");
    fs::permissions(tools / "xdg-mime", fs::perms::owner_all);
    fs::create_symlink("/usr/bin/xdg-mime", tools / "xdg-mime-real");
    char const* path = std::getenv("PATH");
    auto failed = run({ "env", "PATH=" + tools.string() + ":" + (path ? path : "/usr/bin:/bin"), (*s_bundle / "install.sh").string() });
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("what was done so far is undone by: "), std::string::npos) << failed.output;
    EXPECT_TRUE(fs::exists(installed_entry()));

    auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(difference(before, home()), "");
}

TEST_F(InstallScript, RefusesToReplaceAFolderThatIsNotABundleAndChangesNothing)
{
    use_home("home");
    fs::create_directories(installed_bundle());
    test::write_file(installed_bundle() / "notes.txt", "mine\n");
    auto before = home();

    auto installed = install(*s_bundle);
    EXPECT_EQ(installed.status, 1);
    EXPECT_NE(installed.output.find("exists and is not a Vostrel bundle; move it away first"), std::string::npos) << installed.output;
    EXPECT_EQ(difference(before, home()), "");
}

// GIO takes a desktop entry's program path before it undoes "%%", so a
// path with a percent sign cannot be started from a menu.
TEST_F(InstallScript, RefusesAHomePathWithAPercentSignAndChangesNothing)
{
    use_home("100% home");
    auto before = home();
    auto installed = install(*s_bundle);
    EXPECT_EQ(installed.status, 1);
    EXPECT_NE(installed.output.find("cannot install into a path with a percent sign"), std::string::npos) << installed.output;
    EXPECT_EQ(difference(before, home()), "");
}

TEST_F(InstallScript, UninstallWithoutAnInstallSaysSoAndChangesNothing)
{
    use_home("home");
    auto before = home();
    auto removed = run({ (*s_bundle / "install.sh").string(), "--uninstall" });
    EXPECT_EQ(removed.status, 1);
    EXPECT_NE(removed.output.find("Vostrel is not installed for you"), std::string::npos) << removed.output;
    EXPECT_EQ(difference(before, home()), "");
}

TEST_F(InstallScript, RefusesAFolderThatIsNotAnUnpackedBundle)
{
    use_home("home");
    auto copy = m_dir.path() / "loose";
    fs::create_directories(copy);
    fs::copy_file(*s_bundle / "install.sh", copy / "install.sh");
    auto before = home();
    auto installed = install(copy);
    EXPECT_EQ(installed.status, 1);
    EXPECT_NE(installed.output.find("is not an unpacked Vostrel bundle"), std::string::npos) << installed.output;
    EXPECT_EQ(difference(before, home()), "");
}

TEST_F(InstallScript, UnknownOptionShowsTheUsage)
{
    use_home("home");
    auto result = run({ (*s_bundle / "install.sh").string(), "--prefix=/usr" });
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("usage: install.sh [--uninstall]"), std::string::npos) << result.output;
}

}

}
