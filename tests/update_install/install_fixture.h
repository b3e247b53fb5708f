#pragma once

// Shared pieces of the installation and unpacking tests: packages, old
// bundles, a recording administrator runner, children with other rights.
// Tests that need another user's rights or a mount of their own run in a
// forked child: the child drops root's rights (keeping root as its saved
// user, as pkexec's helper would regain it) or enters a mount namespace of
// its own, and reports in text.

#include "src/update/install.h"
#include "tests/support/temp_dir.h"
#include "tests/update_install/archive_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vostrel::update::testing {

namespace fs = std::filesystem;
using test::ArchiveEntry;

inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

inline std::vector<ArchiveEntry> good_entries()
{
    auto bin = ArchiveEntry::directory("vostrel-desktop/bin/", 02750);
    bin.mtime = 1500000000;
    auto executable = ArchiveEntry::file("vostrel-desktop/bin/vostrel", "new program", 04755);
    executable.mtime = 1600000000;
    return {
        ArchiveEntry::directory("vostrel-desktop/"),
        ArchiveEntry::marker(),
        bin,
        executable,
        // No entry for "share/": missing parents are made.
        ArchiveEntry::file("vostrel-desktop/share/readme", "read me", 0640),
        ArchiveEntry::symlink("vostrel-desktop/lib/current", "../share"),
        ArchiveEntry::hard_link("vostrel-desktop/bin/vostrel-again", "vostrel-desktop/bin/vostrel"),
    };
}

inline std::vector<std::uint8_t> good_package()
{
    return test::build_package(good_entries());
}

inline void write_marker(fs::path const& location)
{
    test::write_file(location / "vostrel-desktop.bundle", "com.vostrel.desktop\n");
}

inline void make_old_bundle(fs::path const& location)
{
    fs::create_directories(location / "bin");
    write_marker(location);
    test::write_file(location / "bin" / "vostrel", "old program");
    test::write_file(location / "old-only", "from the old version");
}

inline bool is_new_bundle(fs::path const& location)
{
    return test::read_file(location / "bin" / "vostrel") == "new program" && !fs::exists(location / "old-only");
}

inline bool is_old_bundle(fs::path const& location)
{
    return test::read_file(location / "bin" / "vostrel") == "old program" && test::read_file(location / "old-only") == "from the old version";
}

// Every path below `root`, to show that a refused package wrote nothing.
inline std::set<std::string> tree(fs::path const& root)
{
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error))
        paths.insert(it->path().lexically_relative(root).string());
    return paths;
}

inline std::vector<std::string> temporary_directories_in(fs::path const& directory)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(directory, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(unpack_directory_prefix) || name.starts_with(backup_directory_prefix) || name.starts_with("vostrel-update-package-"))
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
inline std::string in_child(std::function<std::string()> const& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Nothing may leave the child but its report: an exception would
        // carry it on through the rest of the test program.
        std::string report;
        try {
            report = body();
        } catch (std::exception const& exception) {
            report = std::string("the child threw: ") + exception.what();
        } catch (...) {
            report = "the child threw";
        }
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
inline bool become_nobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(nogroup, nogroup, 0) == 0 && setresuid(nobody, nobody, 0) == 0;
}

inline std::string describe(Result<void> const& result)
{
    if (result.ok())
        return "ok";
    return std::string(result.error().kind == ErrorKind::Install ? "Install" : result.error().kind == ErrorKind::Unpack ? "Unpack" : "other")
        + ": " + result.error().message;
}

class Installing : public ::testing::Test {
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
        EXPECT_THAT(temporary_directories_in(m_tmp), ::testing::IsEmpty());
        EXPECT_THAT(temporary_directories_in(m_apps), ::testing::IsEmpty());
    }

    test::TempDir m_root { "vostrel-install-" };
    fs::path m_tmp { m_root / "tmp" };
    fs::path m_apps { m_root / "apps" };
    fs::path m_location { m_apps / "vostrel-desktop" };
    std::optional<std::string> m_old_tmpdir;
};

}
