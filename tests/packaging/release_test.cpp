// The release command, scripts/release.sh, run once with a test key on the
// suite's own build (--prebuilt, so that no second build is made): what it
// leaves, the Debian package's layout and lintian's verdict on it, the
// signature and the manifest, and its closing install check. And the
// invocations it refuses before doing anything.

#include "config/config.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vostrel::packaging_test {

namespace {

namespace fs = std::filesystem;

std::string const version(config::version);
std::string const app_id(config::app_id);
std::string const package_file = "vostrel-desktop-" + version + ".tar.gz";

std::string architecture()
{
    auto result = test::run_command({ "dpkg", "--print-architecture" });
    std::string text = result.output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        result.push_back(line);
    return result;
}

class ReleaseScript : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<test::TempDir>("vostrel-release-test-");
        s_key = std::make_unique<test::MinisignKey>(s_dir->path(), "release-test");
        s_out = s_dir->path() / "out";
        s_result = test::run_command({ (source_dir() / "scripts/release.sh").string(), version, "--key", s_key->secret_key_file().string(),
            "--public-key", s_key->public_key_file().string(), "--out", s_out.string(), "--prebuilt", build_dir().string() });
        s_deb = s_out / ("vostrel-desktop_" + version + "_" + architecture() + ".deb");
    }
    static void TearDownTestSuite()
    {
        s_key.reset();
        s_dir.reset();
    }

    static inline std::unique_ptr<test::TempDir> s_dir;
    static inline std::unique_ptr<test::MinisignKey> s_key;
    static inline fs::path s_out;
    static inline fs::path s_deb;
    static inline test::CommandResult s_result;
};

TEST_F(ReleaseScript, LeavesTheDebThePackageItsSignatureAndTheManifest)
{
    std::set<std::string> files;
    for (auto const& entry : fs::directory_iterator(s_out))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string> { s_deb.filename().string(), package_file, package_file + ".minisig", "latest.json" }))
        << s_result.output;
    EXPECT_NE(s_result.output.find("release: vostrel-desktop executable: "), std::string::npos) << s_result.output;
}

TEST_F(ReleaseScript, DebHoldsTheBundleInOptAndItsLinkAndDesktopFilesUnderUsr)
{
    auto listing = test::run_command({ "dpkg-deb", "-c", s_deb.string() });
    ASSERT_EQ(listing.status, 0) << listing.output << "\nrelease output:\n" << s_result.output;
    std::set<std::string> files;
    std::set<std::string> links;
    for (auto const& line : lines(listing.output)) {
        // "-rw-r--r-- root/root 356 2024-01-01 00:00 ./path" or "... ./link -> target"
        auto path = line.find(" ./");
        if (path == std::string::npos || line.ends_with("/"))
            continue;
        std::string name = line.substr(path + 3);
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        if (line.starts_with("l"))
            links.insert(name);
        else
            files.insert(name);
    }
    std::string icon = app_id + ".png";
    std::set<std::string> expected {
        "opt/vostrel-desktop/vostrel-desktop",
        "opt/vostrel-desktop/vostrel-desktop.bundle",
        "opt/vostrel-desktop/libvostrel-desktop.so",
        "opt/vostrel-desktop/libvostrel-hand-over.so",
        "opt/vostrel-desktop/libvostrel-shell-gtk.so",
        "opt/vostrel-desktop/web-extensions/libvostrel-page-bridge.so",
        "opt/vostrel-desktop/install.sh",
        "opt/vostrel-desktop/vostrel-update-helper",
        "opt/vostrel-desktop/share/applications/" + app_id + ".desktop",
        "opt/vostrel-desktop/share/metainfo/" + app_id + ".metainfo.xml",
        "opt/vostrel-desktop/share/icons/hicolor/32x32/apps/" + icon,
        "opt/vostrel-desktop/share/icons/hicolor/128x128/apps/" + icon,
        "opt/vostrel-desktop/share/icons/hicolor/256x256/apps/" + icon,
        "usr/share/applications/" + app_id + ".desktop",
        "usr/share/metainfo/" + app_id + ".metainfo.xml",
        "usr/share/icons/hicolor/32x32/apps/" + icon,
        "usr/share/icons/hicolor/128x128/apps/" + icon,
        "usr/share/icons/hicolor/256x256/apps/" + icon,
        "usr/share/doc/vostrel-desktop/copyright",
        "usr/share/doc/vostrel-desktop/changelog.gz",
        "usr/share/man/man1/vostrel-desktop.1.gz",
        "usr/share/lintian/overrides/vostrel-desktop",
        "usr/share/polkit-1/actions/" + app_id + ".update.policy",
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(links, (std::set<std::string> { "usr/bin/vostrel-desktop -> /opt/vostrel-desktop/vostrel-desktop" }));

    auto control = test::run_command({ "dpkg-deb", "-f", s_deb.string(), "Package", "Version", "Architecture", "Depends" });
    ASSERT_EQ(control.status, 0) << control.output;
    EXPECT_NE(control.output.find("Package: vostrel-desktop\n"), std::string::npos) << control.output;
    EXPECT_NE(control.output.find("Version: " + version + "\n"), std::string::npos) << control.output;
    EXPECT_NE(control.output.find("Architecture: " + architecture() + "\n"), std::string::npos) << control.output;
    // Computed from the executable's libraries.
    for (auto library : { "libgtk-3-0 (>= ", "libwebkit2gtk-4.1-0 (>= ", "libc6 (>= " })
        EXPECT_NE(control.output.find(library), std::string::npos) << control.output;
    // The web content sandbox's programs.
    EXPECT_NE(control.output.find(", bubblewrap, xdg-dbus-proxy"), std::string::npos) << control.output;
    // The administrator step of updates in /opt.
    EXPECT_NE(control.output.find(", pkexec\n"), std::string::npos) << control.output;
}

// The polkit action names the helper in /opt and says what it is for, so
// that the password prompt names the program rather than a shell.
TEST_F(ReleaseScript, DebShipsThePolkitActionOfTheUpdateHelper)
{
    auto extracted = s_dir->path() / "policy-check";
    auto unpacked = test::run_command({ "dpkg-deb", "-x", s_deb.string(), extracted.string() });
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    auto policy = test::read_file(extracted / "usr/share/polkit-1/actions" / (app_id + ".update.policy"));
    EXPECT_NE(policy.find("<action id=\"com.vostrel.desktop.update\">"), std::string::npos);
    EXPECT_NE(policy.find("<message>Authentication is required to update Vostrel</message>"), std::string::npos);
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">/opt/vostrel-desktop/vostrel-update-helper</annotate>"), std::string::npos);
    // The previous bundle's helper, which puts it back when a new version
    // cannot start.
    EXPECT_NE(policy.find("<action id=\"com.vostrel.desktop.update-undo\">"), std::string::npos);
    EXPECT_NE(policy.find("/opt/vostrel-desktop (previous version)/vostrel-update-helper</annotate>"), std::string::npos);
    auto checked = test::run_command({ "xmllint", "--noout", (extracted / "usr/share/polkit-1/actions" / (app_id + ".update.policy")).string() });
    if (checked.status != 127 && checked.status != -1) {
        EXPECT_EQ(checked.status, 0) << checked.output;
    }
    auto helper = fs::status(extracted / "opt/vostrel-desktop/vostrel-update-helper").permissions();
    EXPECT_NE(helper & fs::perms::others_exec, fs::perms::none);
}

TEST_F(ReleaseScript, LintianFindsNoErrorOrWarningInTheDeb)
{
    auto report = test::run_command({ "lintian", "--fail-on", "error,warning", s_deb.string() });
    ASSERT_NE(report.status, -1) << "lintian did not run (scripts/setup.sh installs it)";
    EXPECT_EQ(report.status, 0) << report.output;
    for (auto const& line : lines(report.output))
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// The metainfo as installed, with the desktop entry and icons it points to.
TEST_F(ReleaseScript, InstalledTreeOfTheDebPassesAppstreamValidateTree)
{
    test::TempDir tree("vostrel-deb-tree-");
    auto extracted = test::run_command({ "dpkg-deb", "-x", s_deb.string(), tree.path().string() });
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    auto report = test::run_command({ "appstreamcli", "validate-tree", "--no-net", "--pedantic", "--no-color", tree.path().string() });
    EXPECT_EQ(report.status, 0) << report.output;
    for (auto const& line : lines(report.output))
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

TEST_F(ReleaseScript, SignatureVerifiesWithMinisignAndNamesTheVersion)
{
    auto verified = test::run_command({ "minisign", "-V", "-p", s_key->public_key_file().string(), "-m", (s_out / package_file).string() });
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("\tversion:" + version + "\n"), std::string::npos) << verified.output;
}

TEST_F(ReleaseScript, ManifestOffersThePackageWithItsSignature)
{
    auto record = test::run_command({ (build_dir() / "tools/vostrel-tool/vostrel-tool").string(), "manifest", (s_out / "latest.json").string(),
        "--current", "0.0.0" });
    ASSERT_EQ(record.status, 0) << record.output;
    auto manifest = nlohmann::json::parse(test::read_file(s_out / "latest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest.value("version", ""), version);
    auto const& platform = manifest["platforms"]["linux-x86_64"];
    EXPECT_EQ(platform.value("url", ""), "https://app.vostrel.com/downloads/desktop/" + package_file);
    auto signature = test::run_command({ "base64", "-w0", (s_out / (package_file + ".minisig")).string() });
    EXPECT_EQ(platform.value("signature", ""), signature.output);
}

TEST_F(ReleaseScript, PackageHoldsTheBundleUnderItsOneTopDirectory)
{
    auto listing = test::run_command({ "tar", "-tzf", (s_out / package_file).string() });
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> names;
    for (auto const& line : lines(listing.output)) {
        EXPECT_TRUE(line.starts_with("vostrel-desktop/")) << line;
        names.insert(line);
    }
    for (std::string const& name : std::vector<std::string> { "vostrel-desktop/vostrel-desktop", "vostrel-desktop/vostrel-desktop.bundle", "vostrel-desktop/libvostrel-desktop.so", "vostrel-desktop/libvostrel-hand-over.so", "vostrel-desktop/libvostrel-shell-gtk.so",
             "vostrel-desktop/install.sh",
             "vostrel-desktop/share/applications/" + app_id + ".desktop" })
        EXPECT_TRUE(names.contains(name)) << name;
}

TEST_F(ReleaseScript, EndsWithItsOwnInstallAndVersionCheck)
{
    EXPECT_EQ(s_result.status, 0) << s_result.output;
    EXPECT_NE(s_result.output.find("release: installed and checked: Vostrel " + version + "\n"), std::string::npos) << s_result.output;
}

// Invocations refused before anything is built or written.
struct RefusalCase {
    std::string name;
    std::vector<std::string> arguments; // "KEY" is the test key, "BUILD" the suite's build, "OUT" a fresh folder
    int status;
    std::string message;
    friend void PrintTo(RefusalCase const& c, std::ostream* out) { *out << c.name; }
};

class ReleaseScriptRefusal : public testing::TestWithParam<RefusalCase> { };

TEST_P(ReleaseScriptRefusal, ExitsWithAMessageAndWritesNothing)
{
    auto const& c = GetParam();
    test::TempDir dir("vostrel-release-refusal-");
    test::MinisignKey key(dir.path(), "refusal");
    auto out = dir.path() / "out";
    std::vector<std::string> argv { (source_dir() / "scripts/release.sh").string() };
    for (auto const& argument : c.arguments) {
        if (argument == "KEY")
            argv.push_back(key.secret_key_file().string());
        else if (argument == "BUILD")
            argv.push_back(build_dir().string());
        else if (argument == "OUT")
            argv.push_back(out.string());
        else if (argument == "REPOSITORY_KEY")
            argv.push_back((source_dir() / "README.md").string());
        else
            argv.push_back(argument);
    }
    auto result = test::run_command(argv);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "it wrote into the output folder";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseScriptRefusal,
    testing::Values(
        RefusalCase { "NoArguments", {}, 2, "usage: scripts/release.sh VERSION --key SECRET_KEY_FILE --out DIR" },
        RefusalCase { "NoKey", { "0.1.0", "--out", "OUT" }, 2, "usage: scripts/release.sh" },
        RefusalCase { "VersionWithTwoParts", { "1.2", "--key", "KEY", "--out", "OUT" }, 1, "VERSION is major.minor.patch (like 0.2.0), not \"1.2\"" },
        RefusalCase { "VersionWithALeadingZero", { "01.2.3", "--key", "KEY", "--out", "OUT" }, 1, "not \"01.2.3\"" },
        RefusalCase { "VersionWithAPreRelease", { "1.2.3-beta", "--key", "KEY", "--out", "OUT" }, 1, "not \"1.2.3-beta\"" },
        RefusalCase { "MissingKey", { "0.1.0", "--key", "/nonexistent/release.key", "--out", "OUT" }, 1, "cannot read the secret key /nonexistent/release.key" },
        RefusalCase { "KeyInsideTheRepository", { "0.1.0", "--key", "REPOSITORY_KEY", "--out", "OUT" }, 1, "is inside the repository; it belongs outside it" },
        RefusalCase { "PrebuiltOfAnotherVersion", { "9.9.9", "--key", "KEY", "--out", "OUT", "--prebuilt", "BUILD" }, 1,
            "is version " + version + ", not 9.9.9 (configure it with -DVOSTREL_VERSION=9.9.9)" }),
    [](auto const& param_info) { return param_info.param.name; });

}

}
