#pragma once

// Shared pieces of the installation and unpacking tests: packages, old
// bundles, a recording administrator runner, children with other rights.
// Tests that need another user's rights or a mount of their own run in a
// forked child: the child drops root's rights (keeping root as its saved
// user, as pkexec's helper would regain it) or enters a mount namespace of
// its own, and reports in text.

#include "base/encoding/base64.h"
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
        if (name.starts_with(unpack_directory_prefix) || name.starts_with(backup_directory_prefix) || name.starts_with(request_directory_prefix)
            || name.starts_with(".vostrel-update-") || name.starts_with("vostrel-update-package-"))
            found.push_back(name);
    }
    return found;
}

// The update helper of the tests (built with the test key pair's public
// key, VOSTREL_TEST_HELPER_KEY_DIR) and that key pair.
inline fs::path test_update_helper() { return VOSTREL_TEST_UPDATE_HELPER; }
inline fs::path test_helper_key_dir() { return VOSTREL_TEST_HELPER_KEY_DIR; }

// Puts the update helper into a bundle, as the install step does.
inline void add_update_helper(fs::path const& location)
{
    fs::copy_file(test_update_helper(), location / "vostrel-update-helper", fs::copy_options::overwrite_existing);
    ::chmod((location / "vostrel-update-helper").c_str(), 0755);
}

// Signs `package` with the test helper's key; `trusted_comment` as minisign
// takes it. Returns the signature as the manifest carries it (Base64), or
// "" when minisign failed.
inline std::string sign_for_helper(std::vector<std::uint8_t> const& package, fs::path const& directory,
    std::string const& trusted_comment = "version:0.2.0")
{
    auto file = directory / "signed-package.tar.gz";
    test::write_file(file, std::string(package.begin(), package.end()));
    std::string command = "minisign -S -s '" + (test_helper_key_dir() / "helper.key").string() + "' -m '" + file.string() + "' -t '"
        + trusted_comment + "' >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    auto text = test::read_file(fs::path(file.string() + ".minisig"));
    fs::remove(file);
    fs::remove(file.string() + ".minisig");
    return encoding::encode_base64(std::string_view(text));
}

class RecordingRunner final : public ElevationRunner {
public:
    enum class Behaviour {
        // Runs the program as root, as pkexec would after the password was
        // given: in the root directory, with PKEXEC_UID naming the caller.
        RunAsRoot,
        // The user cancelled the prompt.
        Cancel,
    };
    explicit RecordingRunner(Behaviour behaviour)
        : m_behaviour(behaviour)
    {
    }

    ElevationOutcome run_as_administrator(fs::path const& program, std::vector<std::string> const& arguments) override
    {
        std::string command = program.string();
        for (auto const& argument : arguments)
            command += " " + argument;
        commands.push_back(command);
        if (m_behaviour == Behaviour::Cancel)
            return { ElevationOutcome::Status::Cancelled, {} };
        auto caller = std::to_string(getuid());
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return { ElevationOutcome::Status::Failed, "pipe failed" };
        pid_t pid = fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            dup2(pipe_fds[1], STDERR_FILENO);
            if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0 || chdir("/") != 0)
                _exit(126);
            std::vector<char*> argv { const_cast<char*>(program.c_str()) };
            for (auto const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            std::string uid_variable = "PKEXEC_UID=" + caller;
            char* environment[] = { uid_variable.data(), nullptr };
            execve(program.c_str(), argv.data(), environment);
            _exit(127);
        }
        ::close(pipe_fds[1]);
        std::string output;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return { ElevationOutcome::Status::Succeeded, {} };
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return { ElevationOutcome::Status::Failed, output };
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
    auto kind = result.error().kind;
    return std::string(kind == ErrorKind::Install ? "Install" : kind == ErrorKind::Unpack ? "Unpack" : kind == ErrorKind::Signature ? "Signature" : kind == ErrorKind::Elevation ? "Elevation" : "other")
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
