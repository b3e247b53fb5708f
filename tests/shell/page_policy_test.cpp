// The rules of what a page may start on the desktop: which presses count as
// the user's action and how often, and the hand-offs of one page load.

#include "shell/page_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vostrel::shell;
using namespace std::chrono_literals;

namespace {

PolicyClock::time_point const t0 = PolicyClock::time_point {} + 1h;

}

TEST(UserActionsTest, APressIsGoodForOneThingWithinItsLifetime)
{
    UserActions actions;
    EXPECT_FALSE(actions.take(t0)) << "no press, no user action";
    actions.note_press(t0);
    EXPECT_TRUE(actions.take(t0 + 10ms));
    EXPECT_FALSE(actions.take(t0 + 20ms)) << "one press was used twice";
}

TEST(UserActionsTest, APressOlderThanItsLifetimeCountsNoMore)
{
    UserActions actions;
    actions.note_press(t0);
    EXPECT_TRUE(actions.take(t0 + user_action_lifetime)) << "a press is fresh up to its lifetime";
    actions.note_press(t0);
    EXPECT_FALSE(actions.take(t0 + user_action_lifetime + 1ms));
}

TEST(UserActionsTest, EachOfTheUsersPressesCountsOnce)
{
    UserActions actions;
    for (int i = 0; i < 3; ++i)
        actions.note_press(t0 + i * 100ms);
    int taken = 0;
    for (int i = 0; i < 200; ++i)
        taken += actions.take(t0 + 300ms) ? 1 : 0;
    EXPECT_EQ(taken, 3) << "three presses, three things; a script's 197 more are not the user's";
}

TEST(UserActionsTest, AStaleOldPressDoesNotHideAFreshOne)
{
    UserActions actions;
    actions.note_press(t0);
    actions.note_press(t0 + 5s);
    EXPECT_TRUE(actions.take(t0 + 5s + 10ms));
    EXPECT_FALSE(actions.take(t0 + 5s + 20ms));
}

TEST(UserActionsTest, APressFromTheFutureIsNoPress)
{
    UserActions actions;
    actions.note_press(t0 + 1s);
    EXPECT_FALSE(actions.take(t0));
}

TEST(UserActionsTest, ANewDocumentForgetsThePresses)
{
    UserActions actions;
    actions.note_press(t0);
    actions.forget();
    EXPECT_FALSE(actions.take(t0 + 1ms)) << "the click that opened a page was used by the page it opened";
}

TEST(UserActionsTest, OnlyTheNewestPressesAreKept)
{
    UserActions actions;
    for (std::size_t i = 0; i < UserActions::max_kept + 10; ++i)
        actions.note_press(t0);
    std::size_t taken = 0;
    while (actions.take(t0 + 1ms))
        ++taken;
    EXPECT_EQ(taken, UserActions::max_kept);
}

struct SchemeCase {
    char const* name;
    char const* scheme;
    HandOffKind kind;
};

class HandOffKindTest : public testing::TestWithParam<SchemeCase> { };

TEST_P(HandOffKindTest, WebAndMailSchemesGoUnaskedEveryOtherIsAskedFor)
{
    EXPECT_EQ(hand_off_kind(GetParam().scheme), GetParam().kind) << GetParam().scheme;
}

INSTANTIATE_TEST_SUITE_P(Schemes, HandOffKindTest,
    testing::Values(SchemeCase { "Http", "http", HandOffKind::Direct }, SchemeCase { "Https", "https", HandOffKind::Direct },
        SchemeCase { "Mailto", "mailto", HandOffKind::Direct }, SchemeCase { "Tel", "tel", HandOffKind::Direct },
        SchemeCase { "Smb", "smb", HandOffKind::Ask }, SchemeCase { "Help", "help", HandOffKind::Ask },
        SchemeCase { "File", "file", HandOffKind::Ask }, SchemeCase { "OwnScheme", "vostrel-desktop", HandOffKind::Ask },
        SchemeCase { "Invented", "x-made-up", HandOffKind::Ask }, SchemeCase { "Empty", "", HandOffKind::Ask },
        SchemeCase { "HttpsPrefixOnly", "httpsx", HandOffKind::Ask }),
    [](auto const& param_info) { return std::string(param_info.param.name); });

// One page load's requests in order, each with the answer of its frame
// check (when it gets one), and the steps expected.
struct Request {
    char const* scheme;
    bool user_acted;
    std::optional<bool> from_frame;
};

struct PageCase {
    char const* name;
    std::vector<Request> requests;
    std::vector<HandOffStep> steps; // the last step of each request
};

class HandOffsTest : public testing::TestWithParam<PageCase> { };

TEST_P(HandOffsTest, EachRequestEndsAsExpected)
{
    HandOffs hand_offs;
    auto const& c = GetParam();
    ASSERT_EQ(c.requests.size(), c.steps.size());
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
        auto const& request = c.requests[i];
        auto step = hand_offs.first_step(request.scheme, request.user_acted);
        if (step == HandOffStep::CheckFrame) {
            ASSERT_TRUE(request.from_frame) << "request " << i << " was checked for its frame";
            step = hand_offs.after_frame_check(*request.from_frame);
        }
        EXPECT_EQ(step, c.steps[i]) << "request " << i;
    }
}

using S = HandOffStep;

INSTANTIATE_TEST_SUITE_P(Pages, HandOffsTest,
    testing::Values(
        PageCase { "OneLinkWithoutTheUserIsOpened", { { "https", false, false } }, { S::Open } },
        PageCase { "ASecondWithoutTheUserIsRefused", { { "https", false, false }, { "mailto", false, false }, { "http", false, false } },
            { S::Open, S::RefuseNotByUser, S::RefuseNotByUser } },
        PageCase { "TheUsersLinksAreNeverLimited",
            { { "https", false, false }, { "https", true, {} }, { "https", true, {} }, { "mailto", true, {} }, { "tel", true, {} } },
            { S::Open, S::Open, S::Open, S::Open, S::Open } },
        PageCase { "AFrameWithoutTheUserGetsNothing", { { "http", false, true } }, { S::RefuseFrame } },
        PageCase { "AFrameLeavesThePagesOneHandOffFree", { { "http", false, true }, { "https", false, false } }, { S::RefuseFrame, S::Open } },
        PageCase { "AnotherSchemeIsAskedForWhenTheUserActed", { { "smb", true, {} } }, { S::Ask } },
        PageCase { "AnotherSchemeWithoutTheUserIsRefusedUnasked", { { "smb", false, {} }, { "https", false, false } },
            { S::RefuseNotByUser, S::Open } }),
    [](auto const& param_info) { return std::string(param_info.param.name); });

TEST(HandOffsTest, ChecksUnderWayAreBoundedAndOnlyOneOfThemOpens)
{
    HandOffs hand_offs;
    unsigned checks = 0;
    for (int i = 0; i < 200; ++i) {
        auto step = hand_offs.first_step("https", false);
        if (step == HandOffStep::CheckFrame)
            ++checks;
        else
            EXPECT_EQ(step, HandOffStep::RefuseNotByUser);
    }
    EXPECT_EQ(checks, HandOffs::max_checks);
    int opened = 0;
    for (unsigned i = 0; i < checks; ++i)
        opened += hand_offs.after_frame_check(false) == HandOffStep::Open ? 1 : 0;
    EXPECT_EQ(opened, 1);
}

TEST(HandOffsTest, ANewPageMayHandOneOverAgain)
{
    HandOffs hand_offs;
    ASSERT_EQ(hand_offs.first_step("https", false), HandOffStep::CheckFrame);
    ASSERT_EQ(hand_offs.after_frame_check(false), HandOffStep::Open);
    EXPECT_EQ(hand_offs.first_step("https", false), HandOffStep::RefuseNotByUser);
    hand_offs.new_page();
    EXPECT_FALSE(hand_offs.unprompted_used());
    EXPECT_EQ(hand_offs.first_step("https", false), HandOffStep::CheckFrame);
}

TEST(PolicyLinesTest, EachRefusalIsOneLineNamingTheUrl)
{
    EXPECT_EQ(download_refused_line("https://a.test/notes.txt"), "download refused: https://a.test/notes.txt was not started by the user\n");
    EXPECT_EQ(hand_off_refused_line("https://b.test/", HandOffStep::RefuseNotByUser), "link refused: https://b.test/ was not opened by the user\n");
    EXPECT_EQ(hand_off_refused_line("http://c.test/", HandOffStep::RefuseFrame), "link refused: http://c.test/ was opened by a frame, not by the user\n");
}

TEST(UserNavigationsTest, ANavigationTheUserStartedAnswersForItsDownloadOnce)
{
    UserNavigations navigations;
    navigations.note("https://a.test/export", t0);
    EXPECT_FALSE(navigations.take("https://a.test/other", t0 + 1s));
    EXPECT_TRUE(navigations.take("https://a.test/export", t0 + 20s)) << "a slow server's answer is still the user's";
    EXPECT_FALSE(navigations.take("https://a.test/export", t0 + 21s)) << "one navigation, one download";
}

TEST(UserNavigationsTest, AnOldOneCountsNoMoreAndOnlyTheNewestAreKept)
{
    UserNavigations navigations;
    navigations.note("https://a.test/old", t0);
    EXPECT_FALSE(navigations.take("https://a.test/old", t0 + UserNavigations::lifetime + 1s));
    for (std::size_t i = 0; i <= UserNavigations::max_kept; ++i)
        navigations.note("https://a.test/" + std::to_string(i), t0);
    EXPECT_FALSE(navigations.take("https://a.test/0", t0 + 1s));
    EXPECT_TRUE(navigations.take("https://a.test/" + std::to_string(UserNavigations::max_kept), t0 + 1s));
}

TEST(UserActionsTest, LookingForAFreshPressDoesNotUseIt)
{
    UserActions actions;
    actions.note_press(t0);
    EXPECT_TRUE(actions.fresh(t0 + 10ms));
    EXPECT_TRUE(actions.take(t0 + 10ms));
    EXPECT_FALSE(actions.fresh(t0 + 10ms));
}

struct NameCase {
    char const* name;
    std::string suggested;
    std::string offered;
};

class DownloadFileNameTest : public testing::TestWithParam<NameCase> { };

TEST_P(DownloadFileNameTest, IsOneVisibleNameInTheChosenFolder)
{
    EXPECT_EQ(download_file_name(GetParam().suggested), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadFileNameTest,
    testing::Values(NameCase { "Plain", "notes.txt", "notes.txt" }, NameCase { "Spaces", "my notes.txt", "my notes.txt" },
        NameCase { "Path", "../../.config/autostart/x.desktop", "x.desktop" }, NameCase { "WindowsPath", "C:\\Users\\me\\report.ods", "report.ods" },
        NameCase { "HiddenFile", ".bashrc", "bashrc" }, NameCase { "DotsAndSpaces", " . .profile . ", "profile" },
        NameCase { "ControlCharacters", std::string("a\nb\tc\x7f.txt"), "a_b_c_.txt" }, NameCase { "Empty", "", "download" },
        NameCase { "OnlyDots", "...", "download" }, NameCase { "TrailingSlash", "folder/", "download" },
        NameCase { "Unicode", "Übersicht März.pdf", "Übersicht März.pdf" },
        NameCase { "LongCutOnACharacter", std::string(254, 'a') + "ü.txt", std::string(254, 'a') },
        NameCase { "LongAscii", std::string(300, 'b'), std::string(255, 'b') }),
    [](auto const& param_info) { return std::string(param_info.param.name); });
