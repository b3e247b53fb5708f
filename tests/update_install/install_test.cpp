// Installations on real directories: the swap, the move with a backup, the
// administrator step through the update helper and its owner rule, the
// choice of the base directory, and the removal of deep temporary trees.

#include "src/update/remove_tree.h"
#include "tests/support/minisign_tool.h"
#include "tests/update_install/install_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;
using ::testing::HasSubstr;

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

// Run from /usr/bin or a build directory, a swap would replace that whole
// directory: only a bundle is installed over.
TEST_F(Installing, AnInstallLocationThatIsNotABundleIsRefusedBeforeAnythingIsWritten)
{
    fs::remove(m_location / "vostrel-desktop.bundle");
    auto before = tree(m_root.path());
    RecordingRunner runner(RecordingRunner::Behaviour::RunAsRoot);
    auto package = good_package();
    auto result = install_package(package, m_location, runner);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
        (Error { ErrorKind::Install, "the install location " + m_location.string() + " is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)" }));
    EXPECT_EQ(tree(m_root.path()), before);
    EXPECT_TRUE(runner.commands.empty());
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
// installing user is nobody, and the administrator step is the bundle's
// update helper, run as root by a runner that plays pkexec.
class InstallingAsAUser : public Installing {
protected:
    void SetUp() override
    {
        Installing::SetUp();
        // A quote and a space in the path: the helper's arguments must be
        // taken literally.
        m_system = m_root / "system's apps";
        m_location = m_system / "vostrel-desktop";
        fs::create_directories(m_system);
        make_old_bundle(m_location);
        add_update_helper(m_location);
        fs::create_directories(m_home);
        chown_tree(m_home, nobody);
        m_signature = sign_for_helper(good_package(), m_root.path());
        ASSERT_FALSE(m_signature.empty()) << "minisign could not sign with the helper's test key";
    }

    static void chown_tree(fs::path const& path, uid_t owner)
    {
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
        for (auto const& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0);
    }

    // Installs as nobody with `runner` and the given signature and version;
    // returns the outcome and the commands the runner was given.
    std::string install_as_nobody(RecordingRunner::Behaviour behaviour, std::optional<AdministratorInputs> inputs = {},
        std::optional<std::vector<std::uint8_t>> package_bytes = {})
    {
        auto given = inputs.value_or(AdministratorInputs { m_signature, "0.2.0" });
        return in_child([&] {
            setenv("HOME", m_home.c_str(), 1);
            if (!become_nobody())
                return std::string("could not become nobody");
            auto package = package_bytes.value_or(good_package());
            RecordingRunner runner(behaviour);
            auto report = describe(install_package(package, m_location, runner, given));
            for (auto const& command : runner.commands)
                report += "\ncommand: " + command;
            return report;
        });
    }

    fs::path previous() const { return m_system / previous_version_name(m_location); }

    fs::path m_system;
    fs::path m_home { m_root / "home" };
    std::string m_signature;
};

TEST_F(InstallingAsAUser, TheUpdateHelperOfTheBundleInstallsAsTheAdministratorFromPlainArguments)
{
    chown_tree(m_location, 0);
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot);
    // The helper of the bundle being replaced, with the package, the
    // signature and the version: no shell, no command line to interpret.
    auto helper = (m_location / "vostrel-update-helper").string();
    EXPECT_THAT(report, ::testing::MatchesRegex("ok\ncommand: " + std::string(".*") + "vostrel-update-helper install " + m_tmp.string()
                                                    + "/vostrel-update-request-[A-Za-z0-9]{6}/package.tar.gz " + m_tmp.string()
                                                    + "/vostrel-update-request-[A-Za-z0-9]{6}/package.tar.gz.minisig 0.2.0"));
    EXPECT_THAT(report, HasSubstr("command: " + helper + " install "));
    EXPECT_TRUE(is_new_bundle(m_location)) << report;
    // The bundle it replaced stays beside it, root's.
    EXPECT_TRUE(is_old_bundle(previous())) << report;
    struct stat status {};
    ASSERT_EQ(lstat(previous().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    expect_no_temporary_directories();
    EXPECT_THAT(temporary_directories_in(m_system), ::testing::IsEmpty());
}

TEST_F(InstallingAsAUser, TheHelpersArgumentsAreAbsolutePaths)
{
    // A relative temporary directory, as TMPDIR may give it.
    auto working_directory = fs::current_path();
    fs::current_path(m_root.path());
    setenv("TMPDIR", m_tmp.filename().c_str(), 1);
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot);
    fs::current_path(working_directory);
    EXPECT_THAT(report, ::testing::StartsWith("ok\ncommand: "));
    EXPECT_THAT(report, HasSubstr(" install " + m_tmp.string() + "/vostrel-update-request-"));
    EXPECT_TRUE(is_new_bundle(m_location)) << report;
    expect_no_temporary_directories();
}

TEST_F(InstallingAsAUser, CancellingThePromptLeavesTheOldBundle)
{
    auto report = install_as_nobody(RecordingRunner::Behaviour::Cancel);
    EXPECT_THAT(report, ::testing::StartsWith("Install: Failed to move the new app into place\ncommand: "));
    EXPECT_TRUE(is_old_bundle(m_location));
    EXPECT_FALSE(fs::exists(previous()));
    expect_no_temporary_directories();
}

TEST_F(InstallingAsAUser, WithoutPkexecNothingIsMovedAndTheLineSaysWhy)
{
    auto location = m_location;
    auto signature = m_signature;
    auto report = in_child([&] {
        if (!become_nobody())
            return std::string("could not become nobody");
        PkexecRunner runner(m_root / "no-such-pkexec");
        auto package = good_package();
        return describe(install_package(package, location, runner, { signature, "0.2.0" }));
    });
    EXPECT_EQ(report, "Elevation: installing in " + m_location.string() + " needs administrator rights, and pkexec is not installed");
    EXPECT_TRUE(is_old_bundle(m_location));
    expect_no_temporary_directories();
}

// What the helper checks by itself, as root, whatever the user's side
// prepared: the package it reads must be signed with the key built into it,
// for the version it was told, with the version named.
struct HelperRefusal {
    std::string name;
    std::string trusted_comment;
    std::string version;
    bool other_bytes;
    std::string message;
};

class UpdateHelperRefuses : public InstallingAsAUser, public ::testing::WithParamInterface<HelperRefusal> { };

TEST_P(UpdateHelperRefuses, AndLeavesTheOldBundle)
{
    auto const& refusal = GetParam();
    auto signature = sign_for_helper(good_package(), m_root.path(), refusal.trusted_comment);
    ASSERT_FALSE(signature.empty());
    std::optional<std::vector<std::uint8_t>> bytes;
    if (refusal.other_bytes) {
        auto entries = good_entries();
        entries.push_back(ArchiveEntry::file("vostrel-desktop/bin/vostrel-extra", "not what was signed", 0755));
        bytes = test::build_package(entries);
    }
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot, AdministratorInputs { signature, refusal.version }, bytes);
    EXPECT_THAT(report, ::testing::StartsWith("Install: " + refusal.message + "\ncommand: "));
    EXPECT_TRUE(is_old_bundle(m_location));
    EXPECT_FALSE(fs::exists(previous()));
    expect_no_temporary_directories();
    EXPECT_THAT(temporary_directories_in(m_system), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateHelperRefuses,
    ::testing::Values(
        HelperRefusal { "bytes_that_were_not_signed", "version:0.2.0", "0.2.0", true, "The signature verification failed" },
        HelperRefusal { "a_signature_without_a_version", "timestamp:1700000000", "0.2.0", false,
            "The update was signed without a version, and this program requires one" },
        HelperRefusal { "a_signature_for_another_version", "version:0.1.5", "0.2.0", false,
            "The update was signed for version 0.1.5 but the update endpoint announced version 0.2.0. The endpoint response may have "
            "been tampered with to force installing a different release." }),
    [](auto const& case_info) { return case_info.param.name; });

// The helper reads the files it is handed with the asking user's rights
// (PKEXEC_UID), root's groups not included: a correctly signed package that
// only root (or root's group) may read is not read for that user.
TEST_F(InstallingAsAUser, TheHelperReadsTheHandedFilesWithTheUsersRightsOnly)
{
    chown_tree(m_location, 0);
    auto package = good_package();
    auto signature = encoding::decode_base64(m_signature);
    ASSERT_TRUE(signature.ok());
    test::write_file(m_root / "signature.minisig", std::string(signature->begin(), signature->end()));
    ::chmod((m_root / "signature.minisig").c_str(), 0644);
    for (mode_t mode : { 0600, 0640 }) {
        test::write_file(m_root / "package.tar.gz", std::string(package.begin(), package.end()));
        ::chmod((m_root / "package.tar.gz").c_str(), mode);
        auto result = test::run_command({ "env", "-i", "PKEXEC_UID=65534", (m_location / "vostrel-update-helper").string(), "install",
            (m_root / "package.tar.gz").string(), (m_root / "signature.minisig").string(), "0.2.0" });
        EXPECT_EQ(result.status, 1) << "mode " << mode;
        EXPECT_EQ(result.output, "could not read " + (m_root / "package.tar.gz").string() + ": Permission denied (os error 13)\n") << "mode " << mode;
        EXPECT_TRUE(is_old_bundle(m_location));
    }
    // Readable by the user: installed.
    ::chmod((m_root / "package.tar.gz").c_str(), 0644);
    auto result = test::run_command({ "env", "-i", "PKEXEC_UID=65534", (m_location / "vostrel-update-helper").string(), "install",
        (m_root / "package.tar.gz").string(), (m_root / "signature.minisig").string(), "0.2.0" });
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(is_new_bundle(m_location));
    EXPECT_THAT(temporary_directories_in(m_system), ::testing::IsEmpty());
}

// A root-owned bundle must not end up holding files that the user who
// asked for the update can change, which other users would then run.
TEST_F(InstallingAsAUser, TheNewTreeTakesTheOwnerAndGroupOfTheBundleItReplaces)
{
    chown_tree(m_location, 0);
    ASSERT_EQ(lchown(m_location.c_str(), 0, nogroup), 0);
    auto report = install_as_nobody(RecordingRunner::Behaviour::RunAsRoot);
    ASSERT_THAT(report, ::testing::StartsWith("ok\ncommand: "));
    ASSERT_TRUE(is_new_bundle(m_location)) << report;
    std::vector<std::string> wrong;
    for (auto const& path : tree(m_location)) {
        struct stat status {};
        if (lstat((m_location / path).c_str(), &status) != 0 || status.st_uid != 0 || status.st_gid != nogroup)
            wrong.push_back(path + " " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid));
    }
    EXPECT_THAT(wrong, ::testing::IsEmpty()) << "entries not owned like the old bundle (root:nogroup)";
    auto location = m_location;
    auto writable = in_child([location] {
        if (!become_nobody())
            return std::string("could not become nobody");
        int fd = ::open((location / "bin" / "vostrel").c_str(), O_WRONLY);
        return std::string(fd >= 0 ? "writable" : "not writable");
    });
    EXPECT_EQ(writable, "not writable");
    expect_no_temporary_directories();
}

// A tmpfs /tmp and a root-owned parent: the update helper needs no place of
// the user's on the bundle's file system; its own directory is beside the
// bundle.
TEST_F(InstallingAsAUser, ARootOwnedBundleNeedsNoTemporaryDirectoryOnItsFileSystem)
{
    test::TempDir var_tmp_root("vostrel-install-", "/var/tmp");
    ::chmod(var_tmp_root.path().c_str(), 0755);
    auto location = var_tmp_root / "apps" / "vostrel-desktop";
    make_old_bundle(location);
    add_update_helper(location);
    auto before = temporary_directories_in("/var/tmp");
    auto tmp = m_tmp;
    auto home = m_home;
    auto signature = m_signature;
    auto report = in_child([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("SKIP: no mount namespace: ") + std::strerror(errno);
        // TMPDIR on a file system of its own.
        if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m,mode=1777") != 0)
            return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
        setenv("HOME", home.c_str(), 1);
        if (!become_nobody())
            return "could not become nobody";
        RecordingRunner runner(RecordingRunner::Behaviour::RunAsRoot);
        auto package = good_package();
        auto result = describe(install_package(package, location, runner, { signature, "0.2.0" }));
        return result + (runner.commands.empty() ? "" : " with " + std::to_string(runner.commands.size()) + " administrator command");
    });
    if (report.starts_with("SKIP: "))
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "ok with 1 administrator command");
    EXPECT_TRUE(is_new_bundle(location));
    EXPECT_EQ(temporary_directories_in("/var/tmp"), before) << "temporary directories left in /var/tmp";
    EXPECT_THAT(temporary_directories_in(location.parent_path()), ::testing::IsEmpty());
}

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
        write_marker(m_location);
        auto result = install_package(package, m_location, runner);
        if (describe(result) != "Install: temp directory is not on the same mount point as the app")
            problems += "a mount point install location gave: " + describe(result) + "; ";
        if (!temporary_directories_in(m_tmp).empty() || !temporary_directories_in(m_apps).empty())
            problems += "temporary directories are left; ";
        return problems;
    });
    skip_or_expect_empty(report);
}

// --- Removing deep trees -----------------------------------------------------

// In a child allowed 256 open files, as a desktop session may be.
std::string with_256_open_files(std::function<std::string()> const& body)
{
    return in_child([&] {
        rlimit limit { 256, 256 };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return std::string("setrlimit failed");
        return body();
    });
}

// `levels` nested directories named `name` below `top`, made one name at a
// time (the whole path may pass PATH_MAX), with a file at the bottom.
bool make_deep_tree(fs::path const& top, int levels, std::string const& name = "d")
{
    std::error_code error;
    fs::create_directories(top, error);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0) {
            ::close(fd);
            return false;
        }
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    int file = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    return file >= 0;
}

TEST_F(Installing, AFailedPackageTwoThousandLevelsDeepLeavesNoTemporaryDirectory)
{
    std::vector<ArchiveEntry> entries { ArchiveEntry::directory("vostrel-desktop/"), ArchiveEntry::marker() };
    std::string path = "vostrel-desktop";
    for (int i = 0; i < 2000; ++i) {
        path += "/d";
        entries.push_back(ArchiveEntry::directory(path + "/"));
    }
    ArchiveEntry fifo;
    fifo.type = ArchiveEntry::Type::Fifo;
    fifo.path = path + "/fifo";
    entries.push_back(fifo);
    auto package = test::build_package(entries);
    auto location = m_location;
    auto report = with_256_open_files([&] {
        RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
        return describe(install_package(package, location, runner));
    });
    EXPECT_THAT(report, HasSubstr("not device nodes, FIFOs or sockets"));
    EXPECT_TRUE(is_old_bundle(m_location));
    expect_no_temporary_directories();
}

TEST_F(Installing, AnUpdateOverABundleTwoThousandLevelsDeepRemovesTheOldOne)
{
    ASSERT_TRUE(make_deep_tree(m_location / "deep", 2000));
    auto location = m_location;
    auto report = with_256_open_files([&] {
        RecordingRunner runner(RecordingRunner::Behaviour::Cancel);
        auto package = good_package();
        return describe(install_package(package, location, runner));
    });
    EXPECT_EQ(report, "ok");
    EXPECT_TRUE(is_new_bundle(m_location));
    EXPECT_FALSE(fs::exists(m_location / "deep"));
    expect_no_temporary_directories();
}

// As the tree's owner without root's rights, which is how the unpack
// directory is removed: closed directories are opened up first, links are
// removed as names.
TEST(RemoveTree, RemovesDeepAndClosedTreesWithoutFollowingLinks)
{
    test::TempDir root("vostrel-remove-");
    ASSERT_EQ(::chown(root.path().c_str(), nobody, nogroup), 0);
    auto top = root / "top";
    auto outside = root / "outside";
    auto report = in_child([&] {
        if (!become_nobody())
            return std::string("could not become nobody");
        fs::create_directories(outside);
        test::write_file(outside / "kept", "kept");
        // Forty names of 250 bytes: a path of 10 KB.
        if (!make_deep_tree(top / "long", 40, std::string(250, 'n')))
            return std::string("could not make the deep tree");
        fs::create_directories(top / "closed" / "inner");
        test::write_file(top / "closed" / "inner" / "file", "x");
        ::chmod((top / "closed" / "inner").c_str(), 0);
        ::chmod((top / "closed").c_str(), 0500);
        fs::create_directory_symlink(outside, top / "link");
        fs::create_hard_link(outside / "kept", top / "hard");
        return describe(remove_tree(top));
    });
    EXPECT_EQ(report, "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(test::read_file(outside / "kept"), "kept");
    EXPECT_TRUE(remove_tree(top).ok()) << "a missing tree is no failure";
}

TEST(RemoveTree, ReportsWhatItCouldNotRemoveAndRemovesTheRest)
{
    test::TempDir root("vostrel-remove-");
    ::chmod(root.path().c_str(), 0755);
    auto top = root / "top";
    fs::create_directories(top / "a" / "b");
    test::write_file(top / "a" / "b" / "mine", "x");
    fs::create_directories(top / "z");
    test::write_file(top / "z" / "mine", "x");
    fs::create_directories(top / "locked");
    test::write_file(top / "locked" / "theirs", "x");
    for (auto const& path : { top, top / "a", top / "a" / "b", top / "a" / "b" / "mine", top / "z", top / "z" / "mine" })
        ASSERT_EQ(lchown(path.c_str(), nobody, nogroup), 0);
    ::chown(root.path().c_str(), nobody, nogroup);

    auto report = in_child([&] {
        if (!become_nobody())
            return std::string("could not become nobody");
        return describe(remove_tree(top));
    });
    EXPECT_EQ(report, "Install: could not remove " + (top / "locked" / "theirs").string() + ": Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(top / "a"));
    EXPECT_FALSE(fs::exists(top / "z"));
    EXPECT_TRUE(fs::exists(top / "locked" / "theirs"));
}

}
