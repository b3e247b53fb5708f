// The administrator step as an attacker meets it: an ordinary user (a uid
// of the test's own, through setpriv) runs `vostrel-tool install` over a
// root-owned bundle, which takes the updater's own road: pkexec runs the
// bundle's update helper. pkexec is a stand-in (no polkit agent can answer a
// password prompt here): setuid root, bind over /usr/bin in a mount
// namespace of the test's own, waiting two seconds before it runs what it
// was asked, as a user would at the prompt. Meanwhile a second process of
// the same user swaps whatever it can reach under the user's temporary
// directory for its own bytes and for links to its own bundle. The bundle
// must end as the signed new version or as it was, owned by root, never a
// link and never the other process's bytes.
//
// The same road also runs through the real pkexec and polkitd: a system bus
// and polkitd of the test's own in its mount namespace, the package's polkit
// action (com.vostrel.desktop.update, naming /opt/vostrel-desktop's helper)
// and one rule admitting the test's user to that action alone, with the
// test's bundle bound over /opt.

#include "tests/support/minisign_tool.h"
#include "tests/update_install/install_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;

// A user of the test's own: no account on the machine has it.
constexpr uid_t user = 47116;

std::string const attacker_script = R"(
evil=$1; tmp=$2; stop=$3
while [ ! -e "$stop" ]; do
  for d in "$tmp"/vostrel-update-*; do
    [ -d "$d" ] && [ ! -L "$d" ] || continue
    for f in "$d"/*; do
      [ -f "$f" ] && [ ! -L "$f" ] && cat "$evil/package.tar.gz" >"$f" 2>/dev/null
    done
    mv "$d" "$d.taken" 2>/dev/null && ln -s "$evil/bundle" "$d" 2>/dev/null
  done
done
)";

enum class Pkexec {
    Standin,
    Real,
};

struct Scenario {
    std::string name;
    bool attacker;
    Pkexec pkexec { Pkexec::Standin };
    // Whether polkit's rule admits the test's user (else no one answers the
    // password prompt).
    bool admitted { true };
};

// The name polkit's rules see for the test's user.
constexpr std::string_view user_name = "vostrel-e2e";

std::string const bus_configuration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

std::string const admitting_rule = R"(polkit.addRule(function(action, subject) {
    if ((action.id == "com.vostrel.desktop.update" || action.id == "com.vostrel.desktop.update-undo") && subject.user == "vostrel-e2e")
        return polkit.Result.YES;
});
)";

class AdministratorStepBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_root.path().c_str(), 0755);
        // The bundle, root's, in a directory only root may change.
        fs::create_directories(m_opt);
        make_old_bundle(m_location);
        add_update_helper(m_location);
        // The old program says that it started.
        test::write_file(m_location / "vostrel-desktop", "#!/bin/sh\necho started >\"$HOME/old-started\"\n");
        ::chmod((m_location / "vostrel-desktop").c_str(), 0755);
        // The user's home, temporary directory, the files handed to the
        // tool, and the other process's own bundle and package.
        for (auto const& directory : { m_home, m_tmp, m_in, m_evil / "bundle" })
            fs::create_directories(directory);
        write_marker(m_evil / "bundle");
        fs::create_directories(m_evil / "bundle" / "bin");
        test::write_file(m_evil / "bundle" / "bin" / "vostrel", "evil program");
        auto evil_entries = good_entries();
        evil_entries.push_back(ArchiveEntry::file("vostrel-desktop/evil", "evil bytes", 0755));
        auto evil_package = test::build_package(evil_entries);
        test::write_file(m_evil / "package.tar.gz", std::string(evil_package.begin(), evil_package.end()));
        auto package = good_package();
        test::write_file(m_in / "vostrel-desktop-0.2.0.tar.gz", std::string(package.begin(), package.end()));
        auto signature = sign_for_helper(package, m_root.path());
        ASSERT_FALSE(signature.empty());
        auto text = encoding::decode_base64(signature);
        ASSERT_TRUE(text.ok());
        test::write_file(m_in / "vostrel-desktop-0.2.0.tar.gz.minisig", std::string(text->begin(), text->end()));
        test::write_file(m_home / "attacker.sh", attacker_script);
        for (auto const& entry : fs::recursive_directory_iterator(m_home))
            ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(lchown(m_home.c_str(), user, user), 0);
        ::chmod(m_home.c_str(), 0700);
        // The stand-in pkexec, setuid root.
        fs::create_directories(m_standin);
        fs::copy_file(VOSTREL_STANDIN_PKEXEC, m_standin / "pkexec");
        ASSERT_EQ(::chmod((m_standin / "pkexec").c_str(), 04755), 0);
    }

    std::vector<std::string> as_user(std::vector<std::string> command) const
    {
        std::vector<std::string> argv { "setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups",
            "env", "HOME=" + m_home.string(), "TMPDIR=" + m_tmp.string() };
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    static pid_t start(std::vector<std::string> const& argv)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char*> pointers;
            for (auto const& argument : argv)
                pointers.push_back(const_cast<char*>(argument.c_str()));
            pointers.push_back(nullptr);
            execvp(pointers[0], pointers.data());
            _exit(127);
        }
        return pid;
    }

    // The system bus and polkitd of the test's own, in its mount namespace
    // (called there), with the package's action and the admitting rule, and
    // the test's bundle as /opt/vostrel-desktop. Returns "" or a "SKIP: "
    // reason.
    std::string start_polkit(std::vector<pid_t>& started, bool admitted)
    {
        if (::access("/usr/bin/pkexec", X_OK) != 0 || ::access("/usr/lib/polkit-1/polkitd", X_OK) != 0)
            return "SKIP: pkexec and polkitd are not installed (scripts/setup.sh installs them)";
        auto polkit = m_root / "polkit";
        fs::create_directories(polkit / "actions");
        fs::create_directories(polkit / "rules");
        fs::copy_file(VOSTREL_UPDATE_POLICY, polkit / "actions" / "com.vostrel.desktop.update.policy");
        auto rule = admitting_rule;
        if (!admitted)
            rule.replace(rule.find(user_name), user_name.size(), "somebody-else");
        test::write_file(polkit / "rules" / "50-vostrel-e2e.rules", rule);
        test::write_file(polkit / "bus.conf", bus_configuration);
        test::write_file(polkit / "passwd",
            test::read_file("/etc/passwd") + std::string(user_name) + ":x:" + std::to_string(user) + ":" + std::to_string(user) + "::/nonexistent:/usr/sbin/nologin\n");
        for (auto const& directory : { polkit, polkit / "actions", polkit / "rules" })
            ::chmod(directory.c_str(), 0755);
        fs::create_directories("/run/dbus");
        std::vector<std::pair<fs::path, fs::path>> binds {
            { polkit / "actions", "/usr/share/polkit-1/actions" },
            { polkit / "rules", "/etc/polkit-1/rules.d" },
            { polkit / "passwd", "/etc/passwd" },
            { m_opt, "/opt" },
        };
        if (mount("tmpfs", "/run/dbus", "tmpfs", 0, "mode=0755") != 0)
            return std::string("SKIP: cannot mount a tmpfs on /run/dbus: ") + std::strerror(errno);
        for (auto const& [source, target] : binds) {
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP: cannot bind " + source.string() + " over " + target.string() + ": " + std::strerror(errno);
        }
        started.push_back(start({ "dbus-daemon", "--config-file=" + (polkit / "bus.conf").string(), "--nofork", "--nopidfile" }));
        for (int i = 0; i < 100 && !fs::exists("/run/dbus/system_bus_socket"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started.push_back(start({ "/usr/lib/polkit-1/polkitd", "--no-debug" }));
        for (int i = 0; i < 100; ++i) {
            auto owner = test::run_command({ "dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1" });
            if (owner.output.find("boolean true") != std::string::npos)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "polkitd did not come up on the test's system bus";
    }

    // Runs the installation in a mount namespace of its own, with the
    // stand-in over /usr/bin/pkexec or the real pkexec and polkitd; returns
    // the tool's status and output, and then, with `then_watch`, the output
    // of the previous bundle's watcher over a new version that cannot start.
    std::string run_installation(bool with_attacker, bool then_watch = false, Pkexec pkexec = Pkexec::Standin, bool admitted = true)
    {
        return in_child([&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("SKIP: no mount namespace: ") + std::strerror(errno);
            std::vector<pid_t> services;
            auto location = m_location;
            if (pkexec == Pkexec::Real) {
                auto problem = start_polkit(services, admitted);
                if (!problem.empty()) {
                    for (auto pid : services) {
                        ::kill(pid, SIGTERM);
                        waitpid(pid, nullptr, 0);
                    }
                    return problem;
                }
                location = "/opt/vostrel-desktop";
            } else {
                // /usr/bin as it is, with the stand-in as its pkexec.
                auto options = "lowerdir=" + m_standin.string() + ":/usr/bin";
                if (mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) != 0)
                    return std::string("SKIP: cannot lay the stand-in over /usr/bin: ") + std::strerror(errno);
            }
            pid_t attacker = -1;
            auto stop = m_root / "stop";
            if (with_attacker)
                attacker = start(as_user({ "/bin/sh", (m_home / "attacker.sh").string(), m_evil.string(), m_tmp.string(), stop.string() }));
            auto result = test::run_command(as_user({ VOSTREL_TOOL, "install", (m_in / "vostrel-desktop-0.2.0.tar.gz").string(),
                (m_in / "vostrel-desktop-0.2.0.tar.gz.minisig").string(), location.string(), "--version", "0.2.0", "--public-key",
                (test_helper_key_dir() / "helper.pub").string() }));
            if (attacker > 0) {
                test::write_file(stop, "");
                for (int i = 0; i < 300 && waitpid(attacker, nullptr, WNOHANG) != attacker; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (::kill(attacker, 0) == 0) {
                    ::kill(attacker, SIGKILL);
                    waitpid(attacker, nullptr, 0);
                }
            }
            auto report = "status " + std::to_string(result.status) + "\n" + result.output;
            if (then_watch) {
                // The new bundle has no program at all: it cannot start.
                auto previous = location.parent_path() / "vostrel-desktop (previous version)";
                auto watched = test::run_command(as_user({ (previous / "vostrel-update-helper").string(), "watch", location.string(), "0.1.0",
                    "0.2.0", (m_home / "state").string(), "60000", "--", (location / "vostrel-desktop").string() }));
                report += "watch status " + std::to_string(watched.status) + "\n" + watched.output;
            }
            for (auto pid : services) {
                ::kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            return report;
        });
    }

    test::TempDir m_root { "vostrel-admin-e2e-" };
    fs::path m_opt { m_root / "opt" };
    fs::path m_location { m_opt / "vostrel-desktop" };
    fs::path m_home { m_root / "home" };
    fs::path m_tmp { m_home / "tmp" };
    fs::path m_in { m_home / "in" };
    fs::path m_evil { m_home / "evil" };
    fs::path m_standin { m_root / "standin" };
};

class AdministratorStep : public AdministratorStepBase, public ::testing::WithParamInterface<Scenario> { };
class AdministratorStepUndo : public AdministratorStepBase, public ::testing::WithParamInterface<Pkexec> { };

TEST_P(AdministratorStep, EndsWithTheSignedVersionOrAsBeforeOwnedByRoot)
{
    auto report = run_installation(GetParam().attacker, false, GetParam().pkexec, GetParam().admitted);
    if (report.starts_with("SKIP: "))
        GTEST_SKIP() << report.substr(6);

    struct stat status {};
    ASSERT_EQ(lstat(m_location.c_str(), &status), 0) << report;
    ASSERT_TRUE(S_ISDIR(status.st_mode)) << "the bundle is no longer a directory (a link?)\n" << report;
    bool is_new = is_new_bundle(m_location);
    bool is_old = is_old_bundle(m_location);
    EXPECT_TRUE(is_new || is_old) << report;
    EXPECT_FALSE(fs::exists(m_location / "evil")) << "the other process's package was installed\n" << report;
    EXPECT_NE(test::read_file(m_location / "bin" / "vostrel"), "evil program") << report;
    std::vector<std::string> not_roots;
    for (auto const& path : tree(m_location)) {
        struct stat entry {};
        if (lstat((m_location / path).c_str(), &entry) != 0 || entry.st_uid != 0)
            not_roots.push_back(path);
        if (S_ISLNK(entry.st_mode)) {
            auto target = fs::weakly_canonical(m_location / path);
            EXPECT_TRUE(target.string().starts_with(m_location.string() + "/")) << path << " leads out of the bundle";
        }
    }
    EXPECT_THAT(not_roots, ::testing::IsEmpty()) << "entries the user could change";
    EXPECT_EQ(status.st_uid, 0u);
    // Nothing of the user's side touched the root-owned tree afterwards.
    EXPECT_EQ(report.find("Permission denied"), std::string::npos) << report;
    EXPECT_THAT(temporary_directories_in(m_opt), ::testing::IsEmpty());

    if (!GetParam().admitted) {
        // No rule admits the user and no agent can ask for a password.
        EXPECT_THAT(report, ::testing::StartsWith("status 1\n")) << report;
        EXPECT_THAT(report, ::testing::HasSubstr("Failed to move the new app into place")) << report;
        EXPECT_TRUE(is_old) << report;
    } else if (!GetParam().attacker) {
        EXPECT_EQ(report, "status 0\ninstalled\n");
        EXPECT_TRUE(is_new);
        EXPECT_TRUE(is_old_bundle(m_opt / "vostrel-desktop (previous version)"));
    } else {
        // The other process did reach what the user's side handed over.
        bool taken = false;
        for (auto const& entry : fs::directory_iterator(m_tmp))
            taken = taken || entry.path().filename().string().ends_with(".taken");
        EXPECT_TRUE(taken) << "the other process swapped nothing: the test shows nothing\n" << report;
        RecordProperty("outcome", is_new ? "the signed new version" : "as before");
        if (is_old) {
            EXPECT_THAT(report, ::testing::StartsWith("status 1\n")) << report;
        }
    }
}

// The watcher runs as the user; a root-owned bundle goes back through
// pkexec and the previous bundle's own helper.
TEST_P(AdministratorStepUndo, AVersionThatCannotStartIsPutBackThroughTheAdministrator)
{
    auto report = run_installation(false, true, GetParam());
    if (report.starts_with("SKIP: "))
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "status 0\ninstalled\nwatch status 0\nupdate failed: Vostrel 0.2.0 did not start; Vostrel 0.1.0 was put back\n");
    EXPECT_TRUE(is_old_bundle(m_location)) << report;
    EXPECT_EQ(test::read_file(m_home / "old-started"), "started\n") << "the previous version was not started";
    EXPECT_FALSE(fs::exists(m_opt / "vostrel-desktop (previous version)"));
    std::vector<std::string> not_roots;
    for (auto const& path : tree(m_location)) {
        struct stat entry {};
        if (lstat((m_location / path).c_str(), &entry) != 0 || entry.st_uid != 0)
            not_roots.push_back(path);
    }
    EXPECT_THAT(not_roots, ::testing::IsEmpty());
    EXPECT_EQ(test::read_file(m_home / "state" / "failed-versions"), "0.2.0\n");
}

INSTANTIATE_TEST_SUITE_P(Pkexec, AdministratorStepUndo, ::testing::Values(Pkexec::Standin, Pkexec::Real),
    [](auto const& case_info) { return std::string(case_info.param == Pkexec::Real ? "the_real_pkexec_and_polkitd" : "a_stand_in_pkexec"); });

INSTANTIATE_TEST_SUITE_P(Cases, AdministratorStep,
    ::testing::Values(Scenario { "alone", false }, Scenario { "while_another_process_of_the_user_swaps_what_it_can", true },
        Scenario { "through_the_real_pkexec_and_polkitd", false, Pkexec::Real },
        Scenario { "through_the_real_pkexec_for_a_user_polkit_does_not_admit", false, Pkexec::Real, false }),
    [](auto const& case_info) { return case_info.param.name; });

}
