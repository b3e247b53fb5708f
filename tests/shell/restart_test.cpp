// A restart ends the program through the exit path and starts the program
// again from the path it was started from, with the same arguments less its
// launch links; the old process exits with 0.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RestartTest : public testing::TestWithParam<std::string> { };

}

// Runs the probe from `program` to its end; the new instance is not our
// child, so its lines are waited for in the marker file.
std::string restart_and_read(std::string const& program, std::filesystem::path const& marker, std::vector<std::string> arguments)
{
    std::filesystem::remove(marker);
    arguments.insert(arguments.begin(), { program, marker.string() });
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first instance ends with 0";

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(marker).find("exe ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto text = read_file(marker);
    std::filesystem::remove(marker);
    return text;
}

TEST_P(RestartTest, StartsTheProgramAgainAfterTheExitWorkWithoutTheLaunchLinks)
{
    auto marker = std::filesystem::temp_directory_path() / ("vostrel-restart-" + std::to_string(getpid()) + "-" + GetParam());
    std::string probe = VOSTREL_RESTART_PROBE;
    auto text = restart_and_read(probe, marker, { GetParam(), "--flag", "vostrel-desktop://auth?ticket=used", "two words" });
    EXPECT_EQ(text,
        "first\non_exit\nshutdown\nsecond " + marker.string() + " " + GetParam() + " --flag two words\nexe "
            + std::filesystem::canonical(probe).string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(From, RestartTest, testing::Values("worker", "main"), [](auto const& param_info) { return param_info.param; });

// After an update the file at the program's path is a new one, and the one
// this process runs is gone: the new instance must run the new file.
TEST(RestartAfterReplace, StartsTheFileNowAtThePathTheProgramWasStartedFrom)
{
    auto dir = std::filesystem::temp_directory_path() / ("vostrel-restart-dir-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto program = dir / "vostrel-desktop";
    std::filesystem::copy_file(VOSTREL_RESTART_PROBE, program, std::filesystem::copy_options::overwrite_existing);
    auto text = restart_and_read(program.string(), dir / "marker", { "replaced" });
    EXPECT_EQ(text, "first\non_exit\nshutdown\nsecond " + (dir / "marker").string() + " replaced\nexe " + program.string() + "\n");
    std::filesystem::remove_all(dir);
}

// The restart into a new version, as the update task makes it from its
// thread: the window state is written on the way out, before the new
// version starts and reads it.
TEST(RestartAfterUpdate, WritesTheWindowStateBeforeTheNewVersionStarts)
{
    auto dir = std::filesystem::temp_directory_path() / ("vostrel-restart-update-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto program = dir / "vostrel-desktop";
    std::filesystem::copy_file(VOSTREL_RESTART_PROBE, program, std::filesystem::copy_options::overwrite_existing);
    char const* previous = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto text = restart_and_read(program.string(), dir / "marker", { "update" });
    if (kept)
        ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(text,
        "first\non_exit\nshutdown\nsecond " + (dir / "marker").string() + " update\nstate main 321,123\nexe " + program.string() + "\n");
    std::filesystem::remove_all(dir);
}
