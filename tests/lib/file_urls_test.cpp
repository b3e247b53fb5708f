// `file:` URLs never leave the program, on the in-memory backend: a page
// that sends the window to one of the user's files (a file dropped on the
// page, a link to a file it saved) or asks for it in a new window gets
// neither the window nor the file's program; standard error says why.

#include "src/lib/build_window.h"
#include "tests/lib/app_fixture.h"

#include <gmock/gmock.h>

using namespace vostrel;
using testing::IsEmpty;

namespace {

constexpr char const* app_base = "https://app.vostrel.com";

struct FileUrlCase {
    std::string name;
    std::string input;
    friend void PrintTo(FileUrlCase const& c, std::ostream* out) { *out << c.name; }
};

class FileUrlTest : public test::AppFixture, public testing::WithParamInterface<FileUrlCase> { };
class OtherSchemeTest : public test::AppFixture { };

}

TEST_P(FileUrlTest, NeitherLoadsNorReachesAnotherProgram)
{
    auto target = URL::parse(GetParam().input);
    ASSERT_TRUE(target) << GetParam().input;
    auto href = target.value().href();
    bool allowed = true;
    testing::internal::CaptureStderr();
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        allowed = backend->request_navigation("main", target.value());
        (void)backend->request_new_window("main", target.value());
        app.exit(0);
    });
    auto said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(allowed);
    EXPECT_THAT(arguments_of("open_url"), IsEmpty());
    std::string line = "could not open " + href + ": " + std::string(shell::plugins::file_urls_stay) + "\n";
    EXPECT_EQ(said, line + line);
}

INSTANTIATE_TEST_SUITE_P(Urls, FileUrlTest,
    testing::Values(
        FileUrlCase { "AFileInTheHome", "file:///home/sam/Downloads/statement.csv" },
        FileUrlCase { "CapitalScheme", "FILE:///etc/passwd" },
        FileUrlCase { "WithAHost", "file://localhost/etc/hostname" },
        FileUrlCase { "ADesktopEntry", "file:///home/sam/.local/share/applications/evil.desktop" },
        FileUrlCase { "ADirectory", "file:///home/sam/" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(OtherSchemeTest, StillReachTheirHandler)
{
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        (void)backend->request_navigation("main", "https://elsewhere.example/filed");
        (void)backend->request_navigation("main", "mailto:files@elsewhere.example");
        app.exit(0);
    });
    EXPECT_THAT(arguments_of("open_url"), testing::ElementsAre("https://elsewhere.example/filed", "mailto:files@elsewhere.example"));
}
