// Installations on real directories. Tests that need another user's rights
// or a mount of their own run in a forked child: the child drops root's
// rights (keeping root as its saved user, as pkexec's helper would regain
// it) or enters a mount namespace of its own, and reports in text.

#include "src/update/install.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/update_install/archive_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using test::ArchiveEntry;
using testing::HasSubstr;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

std::vector<std::uint8_t> good_package()
{
    auto bin = ArchiveEntry::directory("vostrel-desktop/bin/", 02750);
    bin.mtime = 1500000000;
    auto executable = ArchiveEntry::file("vostrel-desktop/bin/vostrel", "new program", 04755);
    executable.mtime = 1600000000;
    return test::build_package({
        ArchiveEntry::directory("vostrel-desktop/"),
        bin,
        executable,
        // No entry for "share/": missing parents are made.
        ArchiveEntry::file("vostrel-desktop/share/readme", "read me", 0640),
        ArchiveEntry::symlink("vostrel-desktop/lib/current", "../share"),
        ArchiveEntry::hard_link("vostrel-desktop/bin/vostrel-again", "vostrel-desktop/bin/vostrel"),
    });
}

void make_old_bundle(fs::path const& location)
{
    fs::create_directories(location / "bin");
    test::write_file(location / "bin" / "vostrel", "old program");
    test::write_file(location / "old-only", "from the old version");
}

bool is_new_bundle(fs::path const& location)
{
    return test::read_file(location / "bin" / "vostrel") == "new program" && !fs::exists(location / "old-only");
}

bool is_old_bundle(fs::path const& location)
{
    return test::read_file(location / "bin" / "vostrel") == "old program" && test::read_file(location / "old-only") == "from the old version";
}

// Every path below `root`, to show that a refused package wrote nothing.
std::set<std::string> tree(fs::path const& root)
{
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error))
        paths.insert(it->path().lexically_relative(root).string());
    return paths;
}

std::vector<std::string> temporary_directories_in(fs::path const& directory)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(directory, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(unpack_directory_prefix) || name.starts_with(backup_directory_prefix))
            found.push_back(name);
    }
    return found;
}

class RecordingRunner final : public ElevationRunner {
public:
    enum class Behaviour {
        // Runs the command as root through /bin/sh, as pkexec would after
        // the password was given.
        RunAsRoot,
        // The user cancelled the prompt.
        Cancel,
    };
    explicit RecordingRunner(Behaviour behaviour)
        : m_behaviour(behaviour)
    {
    }

    bool run_as_administrator(std::string const& command) override
    {
        commands.push_back(command);
        if (m_behaviour == Behaviour::Cancel)
            return false;
        // pkexec starts the command in the administrator's home directory,
        // so a relative path in it would name something else there.
        return run_as_root([&] {
            if (chdir("/") == 0)
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        });
    }

    // Runs `body` in a child that has regained root (its saved user).
    static bool run_as_root(std::function<void()> const& body)
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
                _exit(126);
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<std::string> commands;

private:
    Behaviour m_behaviour;
};

// Runs `body` in a forked child and returns its report.
std::string in_child(std::function<std::string()> const& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto report = body();
        auto written = ::write(fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(size));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child process failed: " + report;
    return report;
}

// Drops to the user nobody, keeping root as the saved user.
bool become_nobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(nogroup, nogroup, 0) == 0 && setresuid(nobody, nobody, 0) == 0;
}

std::string describe(Result<void> const& result)
{
    if (result.ok())
        return "ok";
    return std::string(result.error().kind == ErrorKind::Install ? "Install" : result.error().kind == ErrorKind::Unpack ? "Unpack" : "other")
        + ": " + result.error().message;
}

class Installing : public testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_root.path().c_str(), 0755);
        fs::create_directories(m_tmp);
        ::chmod(m_tmp.c_str(), 01777);
        if (char const* old = std::getenv("TMPDIR"))
            m_old_tmpdir = old;
        setenv("TMPDIR", m_tmp.c_str(), 1);
        fs::create_directories(m_apps);
        make_old_bundle(m_location);
    }
    void TearDown() override
    {
        if (m_old_tmpdir)
            setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    void expect_no_temporary_directories()
    {
        EXPECT_THAT(temporary_directories_in(m_tmp), testing::IsEmpty());
        EXPECT_THAT(temporary_directories_in(m_apps), testing::IsEmpty());
    }

    test::TempDir m_root { "vostrel-install-" };
    fs::path m_tmp { m_root / "tmp" };
    fs::path m_apps { m_root / "apps" };
    fs::path m_location { m_apps / "vostrel-desktop" };
    std::optional<std::string> m_old_tmpdir;
};

TEST_F(Installing, SwapsTheNewBundleInKeepingModesTimesAndLinks)
{
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = good_package();
    auto result = install_package(package, m_location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(runner.commands.empty()) << "a writable install location needs no administrator";

    EXPECT_TRUE(is_new_bundle(m_location));
    struct stat status {};
    ASSERT_EQ(stat(m_location.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((m_location / "bin" / "vostrel").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "the setuid bit is dropped";
    EXPECT_EQ(status.st_mtime, 1600000000);
    auto inode = status.st_ino;
    ASSERT_EQ(stat((m_location / "bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u) << "the setgid bit is dropped";
    EXPECT_EQ(status.st_mtime, 1500000000);
    ASSERT_EQ(stat((m_location / "share" / "readme").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((m_location / "bin" / "vostrel-again").c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode);
    EXPECT_EQ(fs::read_symlink(m_location / "lib" / "current"), "../share");
    EXPECT_EQ(test::read_file(m_location / "lib" / "current" / "readme"), "read me");
    expect_no_temporary_directories();
}

// The install location's own name is replaced, not what a symbolic link
// there points to; the clean-up then removes the link and leaves its
// target, the old versioned tree, exactly as it was.
TEST_F(Installing, AnInstallLocationThatIsASymbolicLinkIsReplacedAndItsTargetLeftAlone)
{
    auto versioned = m_apps / "vostrel-desktop-0.1.0";
    fs::rename(m_location, versioned);
    ::chmod((versioned / "bin").c_str(), 0751);
    fs::create_directory_symlink(versioned, m_location);
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = good_package();
    auto result = install_package(package, m_location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(fs::is_symlink(m_location));
    EXPECT_TRUE(is_new_bundle(m_location));
    EXPECT_TRUE(is_old_bundle(versioned));
    struct stat status {};
    ASSERT_EQ(stat(versioned.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "the clean-up changed the link's target";
    ASSERT_EQ(stat((versioned / "bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u) << "the clean-up changed the link's target";
    expect_no_temporary_directories();
}

TEST_F(Installing, PreviousVersionNames)
{
    EXPECT_EQ(previous_version_name("/opt/vostrel-desktop"), "vostrel-desktop (previous version)");
    EXPECT_EQ(previous_version_name("/Applications/Vostrel.app"), "Vostrel (previous version).app");
    EXPECT_EQ(previous_version_name("/opt/vostrel.desktop.d"), "vostrel.desktop (previous version).d");
}

struct HostileCase {
    std::string name;
    std::vector<ArchiveEntry> entries;
    // The rule the entry breaks, as the error names it.
    std::string reason;
    std::string entry;
};

class HostileArchive : public Installing, public testing::WithParamInterface<HostileCase> { };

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
    auto package = test::build_package(entries);
    auto result = install_package(package, m_location, runner);
    ASSERT_FALSE(result.ok()) << "accepted a package that breaks: " << c.reason;
    EXPECT_EQ(result.error().kind, ErrorKind::Unpack);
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

ArchiveEntry special(ArchiveEntry::Type type, std::string path)
{
    ArchiveEntry entry;
    entry.type = type;
    entry.path = std::move(path);
    return entry;
}

constexpr char const* leaves_dir = "leaves the unpack directory";

INSTANTIATE_TEST_SUITE_P(Shapes, HostileArchive,
    testing::Values(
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
        HostileCase { "hard_link_to_symlink",
            with_top({ ArchiveEntry::file("vostrel-desktop/file", "x"), ArchiveEntry::symlink("vostrel-desktop/s", "file"),
                ArchiveEntry::hard_link("vostrel-desktop/h", "vostrel-desktop/s") }),
            "is a symbolic link", "vostrel-desktop/h" },
        HostileCase { "fifo", with_top({ special(ArchiveEntry::Type::Fifo, "vostrel-desktop/fifo") }), "not device nodes, FIFOs or sockets", "fifo" },
        HostileCase { "character_device", with_top({ special(ArchiveEntry::Type::CharacterDevice, "vostrel-desktop/null") }),
            "not device nodes, FIFOs or sockets", "null" }),
    [](auto const& case_info) { return case_info.param.name; });

TEST_F(Installing, APackageThatIsNotGzipIsRefused)
{
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    std::string text = "this is not an update package";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto result = install_package(bytes, m_location, runner);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Unpack);
    EXPECT_TRUE(is_old_bundle(m_location));
    expect_no_temporary_directories();
}

TEST_F(Installing, AMissingInstallLocationFailsWithTheSystemsText)
{
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = good_package();
    auto result = install_package(package, m_apps / "absent", runner);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Install);
    EXPECT_THAT(result.error().message, HasSubstr("No such file or directory"));
    expect_no_temporary_directories();
}

// The install location lies in a directory that only root may write; the
// installing user is nobody.
class InstallingAsAUser : public Installing {
protected:
    void SetUp() override
    {
        Installing::SetUp();
        // A quote and a space in the path: the administrator's command must
        // take them literally.
        m_system = m_root / "system's apps";
        m_location = m_system / "vostrel-desktop";
        fs::create_directories(m_system);
        make_old_bundle(m_location);
        fs::create_directories(m_home);
        chown_tree(m_home, nobody);
    }

    static void chown_tree(fs::path const& path, uid_t owner)
    {
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
        for (auto const& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0);
    }

    // Installs as nobody with `runner`; returns the outcome and the commands
    // the runner was given.
    std::string install_as_nobody(RecordingRunner::Behaviour behaviour, std::function<bool(std::string const&)> partial = {})
    {
        return in_child([&] {
            setenv("HOME", m_home.c_str(), 1);
            if (!become_nobody())
                return std::string("could not become nobody");
            auto package = good_package();
            RecordingRunner runner(behaviour);
            struct PartialRunner final : ElevationRunner {
                std::function<bool(std::string const&)> body;
                bool run_as_administrator(std::string const& command) override { return body(command); }
            } partial_runner;
            partial_runner.body = partial;
            ElevationRunner& chosen = partial ? static_cast<ElevationRunner&>(partial_runner) : runner;
            auto report = describe(install_package(package, m_location, chosen));
            for (auto const& command : runner.commands)
                report += "\ncommand: " + command;
            return report;
        });
    }

    fs::path m_system;
    fs::path m_home { m_root / "home" };
};

TEST_F(InstallingAsAUser, TheAdministratorStepMovesTheNewBundleIn)
{
    chown_tree(m_location, nobody);
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot);
    EXPECT_THAT(report, testing::StartsWith("ok\ncommand: /bin/mv -f -T -- '"));
    EXPECT_THAT(report, HasSubstr("'" + m_root.path().string() + "/system'\\''s apps/vostrel-desktop'"));
    EXPECT_TRUE(is_new_bundle(m_location)) << report;
    expect_no_temporary_directories();
}

TEST_F(InstallingAsAUser, TheAdministratorsCommandNamesAbsolutePathsOnly)
{
    chown_tree(m_location, nobody);
    // A relative temporary directory, as TMPDIR may give it.
    auto working_directory = fs::current_path();
    fs::current_path(m_root.path());
    setenv("TMPDIR", m_tmp.filename().c_str(), 1);
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot);
    fs::current_path(working_directory);
    EXPECT_THAT(report, testing::StartsWith("ok\ncommand: "));
    EXPECT_THAT(report, testing::Not(HasSubstr("'" + m_tmp.filename().string())));
    EXPECT_TRUE(is_new_bundle(m_location)) << report;
    expect_no_temporary_directories();
}

TEST_F(InstallingAsAUser, CancellingThePromptLeavesTheOldBundle)
{
    chown_tree(m_location, nobody);
    auto report = install_as_nobody(RecordingRunner::Behaviour::Cancel);
    EXPECT_THAT(report, testing::StartsWith("Install: Failed to move the new app into place\ncommand: "));
    EXPECT_TRUE(is_old_bundle(m_location));
    expect_no_temporary_directories();
}

enum class RescuePlace {
    Parent,
    Home,
    RetainedBackup,
};

class Rescue : public InstallingAsAUser, public testing::WithParamInterface<RescuePlace> { };

// The administrator step moved the old bundle away and then failed to move
// either bundle into place (the runner plays that: as root it makes only the
// command's first move). The old bundle must then be found where the error
// says.
TEST_P(Rescue, MovesTheOldBundleWhereTheErrorSays)
{
    auto place = GetParam();
    auto name = previous_version_name(m_location);
    if (place == RescuePlace::Parent) {
        // A sticky, world-writable directory: nobody may add a name there
        // but may not move root's bundle out.
        ::chmod(m_system.c_str(), 01777);
        ::chmod(m_location.c_str(), 0777);
    } else {
        chown_tree(m_location, nobody);
    }
    if (place == RescuePlace::RetainedBackup)
        fs::create_directories(m_home / name);

    auto location = m_location;
    auto tmp = m_tmp;
    auto report = install_as_nobody(RecordingRunner::Behaviour::Cancel, [location, tmp](std::string const&) {
        RecordingRunner::run_as_root([&] {
            for (auto const& entry : fs::directory_iterator(tmp)) {
                if (entry.path().filename().string().starts_with(backup_directory_prefix))
                    _exit(::rename(location.c_str(), (entry.path() / "current_app").c_str()) == 0 ? 0 : 1);
            }
            _exit(1);
        });
        return false;
    });

    std::string prefix = "Install: failed to install the update and to restore the previous app, which was left at ";
    ASSERT_THAT(report, testing::StartsWith(prefix));
    fs::path left_at = report.substr(prefix.size());
    switch (place) {
    case RescuePlace::Parent:
        EXPECT_EQ(left_at, m_system / name);
        break;
    case RescuePlace::Home:
        EXPECT_EQ(left_at, m_home / name);
        break;
    case RescuePlace::RetainedBackup:
        EXPECT_EQ(left_at.filename(), "current_app");
        EXPECT_THAT(left_at.parent_path().filename().string(), testing::StartsWith(backup_directory_prefix));
        EXPECT_THAT(temporary_directories_in(m_tmp), testing::ElementsAre(left_at.parent_path().filename().string()));
        break;
    }
    EXPECT_TRUE(is_old_bundle(left_at));
    EXPECT_FALSE(fs::exists(m_location));
    if (place != RescuePlace::RetainedBackup)
        expect_no_temporary_directories();
}

INSTANTIATE_TEST_SUITE_P(Places, Rescue, testing::Values(RescuePlace::Parent, RescuePlace::Home, RescuePlace::RetainedBackup),
    [](auto const& case_info) {
        switch (case_info.param) {
        case RescuePlace::Parent:
            return std::string("beside_the_install_location");
        case RescuePlace::Home:
            return std::string("in_the_home_directory");
        case RescuePlace::RetainedBackup:
            return std::string("in_the_retained_backup_directory");
        }
        return std::string();
    });

// In a mount namespace of the child's own, so that nothing it mounts is
// seen outside or outlives it. Returns "" or a "SKIP: " reason when the
// machine allows no mounts.
std::string enter_private_mounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("SKIP: no mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("SKIP: mounts cannot be made private: ") + std::strerror(errno);
    return {};
}

void skip_or_expect_empty(std::string const& report)
{
    if (report.starts_with("SKIP: "))
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

// A view of a directory on a file system that cannot swap two names:
// bindfs, a FUSE file system, refuses RENAME_EXCHANGE with EINVAL, as NFS
// and many FUSE file systems do. Runs `bindfs -f` as a child and ends it by
// unmounting, then by its process id.
class SwaplessView {
public:
    SwaplessView(fs::path const& source, fs::path const& view)
        : m_view(view)
    {
        fs::create_directories(view);
        struct stat before {};
        ::stat(view.c_str(), &before);
        m_pid = fork();
        if (m_pid == 0) {
            execlp("bindfs", "bindfs", "-f", source.c_str(), view.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            struct stat now {};
            if (::stat(view.c_str(), &now) == 0 && now.st_dev != before.st_dev)
                return;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_problem = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "bindfs is not installed" : "bindfs could not mount (no FUSE here?)";
                return;
            }
            usleep(10'000);
        }
        m_problem = "bindfs did not mount within 5 seconds";
    }
    ~SwaplessView()
    {
        if (m_pid <= 0)
            return;
        if (::umount2(m_view.c_str(), 0) != 0)
            ::umount2(m_view.c_str(), MNT_DETACH);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            usleep(10'000);
        }
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    SwaplessView(SwaplessView const&) = delete;
    SwaplessView& operator=(SwaplessView const&) = delete;

    // Empty once mounted.
    std::string const& problem() const { return m_problem; }

private:
    fs::path m_view;
    pid_t m_pid { -1 };
    std::string m_problem;
};

TEST_F(Installing, MovesWithABackupWhereTheFileSystemCannotSwap)
{
    SwaplessView view(m_apps, m_root / "swapless");
    if (!view.problem().empty())
        GTEST_SKIP() << view.problem();
    auto location = m_root / "swapless" / "vostrel-desktop";
    auto other = m_root / "swapless" / "other";
    fs::create_directory(other);
    ASSERT_NE(syscall(SYS_renameat2, AT_FDCWD, location.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    ASSERT_EQ(errno, EINVAL) << "the view must refuse to swap names, or this test shows nothing";
    fs::remove(other);

    // The system's temporary directory is on another file system than the
    // view, so the temporary directories are made beside the install
    // location, on the view.
    RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
    auto package = good_package();
    auto result = install_package(package, location, runner);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(is_new_bundle(location));
    EXPECT_EQ(fs::read_symlink(location / "lib" / "current"), "../share");
    EXPECT_TRUE(runner.commands.empty()) << "a writable install location needs no administrator";
    expect_no_temporary_directories();
}

// A bind mount of the same file system has the same device number, yet
// renames across it fail: such a temporary directory is passed over. And an
// install location that is a mount point of its own has no base directory.
TEST_F(Installing, TheBaseDirectoryIsOnTheInstallLocationsMount)
{
    auto report = in_child([&]() -> std::string {
        if (auto problem = enter_private_mounts(); !problem.empty())
            return problem;
        auto real_tmp = m_root / "tmp-real";
        fs::create_directories(real_tmp);
        if (mount(real_tmp.c_str(), m_tmp.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("SKIP: cannot bind-mount: ") + std::strerror(errno);
        RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
        auto package = good_package();
        std::string problems;
        if (auto result = install_package(package, m_location, runner); !result.ok())
            problems += "install with a bind-mounted temporary directory failed: " + result.error().message + "; ";
        else if (!is_new_bundle(m_location))
            problems += "the new bundle is not in place; ";

        if (mount("tmpfs", m_location.c_str(), "tmpfs", 0, "size=1m") != 0)
            return problems + "could not mount a tmpfs: " + std::strerror(errno);
        auto result = install_package(package, m_location, runner);
        if (describe(result) != "Install: temp directory is not on the same mount point as the app")
            problems += "a mount point install location gave: " + describe(result) + "; ";
        if (!temporary_directories_in(m_tmp).empty() || !temporary_directories_in(m_apps).empty())
            problems += "temporary directories are left; ";
        return problems;
    });
    skip_or_expect_empty(report);
}

}
