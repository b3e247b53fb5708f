#include "tests/e2e/e2e_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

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

void E2ETest::click_on(int x, int y)
{
    auto click = run_command({ "xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1" }, { { "DISPLAY", display() } });
    ASSERT_EQ(click.status, 0) << click.output;
}

void E2ETest::click_in_window(double fraction)
{
    auto window = find_window(display(), "Vostrel", 10s);
    ASSERT_TRUE(window) << "no window titled \"Vostrel\"";
    auto frame = window_geometry(display(), *window);
    ASSERT_TRUE(frame);
    click_on(frame->x + frame->width / 2, frame->y + static_cast<int>(frame->height * fraction));
}

std::optional<Box> E2ETest::wait_for_on_screen(std::string const& name, std::function<std::optional<Box>(Image const&)> const& find,
    std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (auto image = screenshot(display(), artifact(name))) {
            if (auto box = find(*image))
                return box;
        }
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<Box> try_again_button(Image const& image)
{
    auto box = find_colour(image, launcher_accent);
    if (box && box->height >= 40 && box->width > box->height)
        return box;
    return std::nullopt;
}

std::optional<Box> E2ETest::wait_for_try_again(std::string const& name, std::chrono::milliseconds timeout)
{
    return wait_for_on_screen(name, try_again_button, timeout);
}

void RecordingHandler::install(std::filesystem::path const& home, std::map<std::string, std::string> const& environment, Entry const& entry)
{
    auto stem = std::filesystem::path(entry.file).stem().string();
    m_record = home / (stem + "-opened.txt");
    auto script = home / (stem + ".sh");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' " << (entry.many_at_once ? "\"$@\"" : "\"$1\"") << " >> '" << m_record.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home / "data" / "applications");
    std::filesystem::create_directories(home / "config");
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (auto const& type : entry.types) {
        types += type + ";";
        defaults += type + "=" + entry.file + "\n";
    }
    std::ofstream(home / "data" / "applications" / entry.file)
        << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=\"" << script.string() << "\" " << (entry.many_at_once ? "%U" : "%u")
        << "\nMimeType=" << types << "\nNoDisplay=true\n";
    std::ofstream(home / "config" / "mimeapps.list") << defaults;
    for (auto const& type : entry.types) {
        auto asked = run_command({ "gio", "mime", type }, environment);
        ASSERT_NE(asked.output.find("Default application for “" + type + "”: " + entry.file), std::string::npos) << asked.output;
    }
}

std::vector<std::string> RecordingHandler::opened() const
{
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> RecordingHandler::wait_for_opened(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::vector<std::string> lines;
    wait_until(
        [&] {
            lines = opened();
            return lines.size() >= count;
        },
        timeout);
    return lines;
}

}
