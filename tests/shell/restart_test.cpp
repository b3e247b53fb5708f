// A restart ends the program through the exit path and starts the running
// executable again with the same arguments; the old process exits with 0.

#include <gtest/gtest.h>

#include <chrono>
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

TEST_P(RestartTest, StartsTheExecutableAgainAfterTheExitWork)
{
    auto marker = std::filesystem::temp_directory_path() / ("vostrel-restart-" + std::to_string(getpid()) + "-" + GetParam());
    std::filesystem::remove(marker);
    std::string probe = VOSTREL_RESTART_PROBE;
    std::vector<std::string> arguments { probe, marker.string(), GetParam(), "--flag", "two words" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The new instance is not our child; wait for its line.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(marker).find("second") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(marker), "first\non_exit\nshutdown\nsecond " + marker.string() + " " + GetParam() + " --flag two words\n");
    std::filesystem::remove(marker);
}

INSTANTIATE_TEST_SUITE_P(From, RestartTest, testing::Values("worker", "main"), [](auto const& param_info) { return param_info.param; });
