#include "tests/e2e/e2e_fixture.h"

#include <cstdlib>
#include <iostream>

namespace vostrel::e2e {

namespace {

std::string test_name()
{
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return name;
}

}

void E2ETest::SetUpTestSuite()
{
    char dir_template[] = "/tmp/vostrel-e2e-XXXXXX";
    s_work_dir = mkdtemp(dir_template);
    s_display = std::make_unique<Display>(s_work_dir);
}

void E2ETest::TearDownTestSuite()
{
    s_display.reset();
    std::error_code ignored;
    std::filesystem::remove_all(s_work_dir, ignored);
}

void E2ETest::SetUp()
{
    ASSERT_TRUE(s_display && s_display->ready()) << "no X display for the test: " << (s_display ? s_display->problem() : "");
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run the test under dbus-run-session";
    m_home = s_work_dir / test_name();
    make_session_home(m_home);
}

void E2ETest::TearDown()
{
    // Children a test still holds end with the test (by their process id).
    for (auto const& process : m_started)
        process->stop();
    m_started.clear();
}

std::map<std::string, std::string> E2ETest::session_environment() const
{
    return e2e::session_environment(m_home, display());
}

std::shared_ptr<Process> E2ETest::start(std::string const& program, std::vector<std::string> arguments, std::map<std::string, std::string> extra_environment)
{
    auto environment = session_environment();
    for (auto const& [name, value] : extra_environment)
        environment[name] = value;
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto log = artifact(std::filesystem::path(program).filename().string() + "-" + std::to_string(++m_count) + ".log");
    auto process = std::make_shared<Process>(argv, environment, log);
    m_started.push_back(process);
    return process;
}

std::filesystem::path E2ETest::artifact(std::string const& name) const
{
    auto dir = artifact_dir() / test_name();
    std::filesystem::create_directories(dir);
    return dir / name;
}

}
