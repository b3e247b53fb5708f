// The page-script permission table the program is built with, and access
// resolution: the three steps, local and remote pages, window and webview
// labels.

#include "config/grant.h"
#include "shell/assets.h"
#include "shell/bridge/commands.h"
#include "shell/bridge/grant.h"
#include "shell/bridge/modules.h"
#include "shell/bridge/permissions.h"
#include "tests/support/case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using namespace vostrel::shell::bridge;

namespace {

std::string local_url(std::string_view path = "/index.html")
{
    return vostrel::shell::asset_origin() + std::string(path);
}

bool admitted(PermissionTable const& table, std::string_view command, std::string_view window, std::string_view url, std::string_view webview = {})
{
    auto origin = classify_page(url);
    auto name = split_command(command);
    return !resolve_access(table, name.module, name.command, Caller { window, webview.empty() ? window : webview, origin }).empty();
}

TEST(PermissionTable, TheGrantResolvesTo92CommandsOfTheNineCoreModules)
{
    auto const& table = vostrel::config::page_permissions();
    ASSERT_EQ(table.allowed.size(), 92u);
    std::map<std::string, int> per_module;
    for (auto const& command : table.allowed) {
        ++per_module[std::string(command.module)];
        // One entry each: window "main", no webview, local, no scope.
        auto entries = table.allowed_for(command.module, command.command);
        ASSERT_EQ(entries.size(), 1u) << command.module << "." << command.command;
        auto const& entry = entries[0];
        EXPECT_THAT(std::vector<std::string_view>(entry.windows.begin(), entry.windows.end()), testing::ElementsAre("main"));
        EXPECT_TRUE(entry.webviews.empty());
        EXPECT_TRUE(entry.context.local);
        EXPECT_TRUE(entry.context.remote_url.empty());
        EXPECT_FALSE(entry.scope.has_value());
    }
    EXPECT_EQ(per_module, (std::map<std::string, int> { { "app", 8 }, { "event", 4 }, { "image", 5 }, { "menu", 22 }, { "path", 8 },
                              { "resources", 1 }, { "tray", 12 }, { "webview", 4 }, { "window", 28 } }));
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.denied_entries.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
}

TEST(PermissionTable, NoCommandThatChangesAWindowAndNoPluginCommandIsAdmitted)
{
    auto const& table = vostrel::config::page_permissions();
    for (auto command : { "close", "destroy", "set_position", "set_size", "show", "hide", "set_title", "maximize", "minimize" })
        EXPECT_TRUE(table.allowed_for("window", command).empty()) << command;
    EXPECT_FALSE(table.allowed_for("window", "toggle_maximize").empty());
    for (auto const& module : all_modules) {
        if (module.core)
            continue;
        for (auto command : module.commands)
            EXPECT_TRUE(table.allowed_for(module.name, command).empty()) << module.name << "." << command;
    }
}

TEST(PermissionTable, EveryAdmittedCommandHasAHandlerAndEveryHandlerACommand)
{
    auto const& table = vostrel::config::page_permissions();
    for (auto const& command : table.allowed) {
        auto handlers = handlers_of(command.module);
        auto found = std::find_if(handlers.begin(), handlers.end(), [&](auto const& h) { return h.command == command.command; });
        EXPECT_NE(found, handlers.end()) << command.module << "." << command.command << " has no handler";
    }
    for (auto const& module : all_modules) {
        for (auto const& handler : handlers_of(module.name))
            EXPECT_TRUE(has_command(module, handler.command)) << module.name << "." << handler.command << " is not a command of its module";
    }
}

// Every module's command list is sorted and free of repeats, so that the
// names a page can use are plain to see.
TEST(PermissionTable, ModuleCommandListsAreSortedAndKnowTheirDefaults)
{
    for (auto const& module : all_modules) {
        EXPECT_TRUE(std::is_sorted(module.commands.begin(), module.commands.end())) << module.name;
        EXPECT_EQ(std::adjacent_find(module.commands.begin(), module.commands.end()), module.commands.end()) << module.name;
        for (auto command : module.default_commands)
            EXPECT_TRUE(has_command(module, command)) << module.name << "." << command;
    }
}

// What the program's table answers, by caller.
struct AccessCase {
    std::string name;
    std::string command;
    std::string window;
    std::string url;
    bool admitted;
};

class ProgramTableAccess : public testing::TestWithParam<AccessCase> { };

TEST_P(ProgramTableAccess, Resolves)
{
    auto const& c = GetParam();
    EXPECT_EQ(admitted(vostrel::config::page_permissions(), c.command, c.window, c.url), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramTableAccess,
    testing::Values(
        AccessCase { "LauncherReadsTheTitle", "window.title", "main", local_url(), true },
        AccessCase { "LauncherAtTheBareOrigin", "window.title", "main", vostrel::shell::asset_origin(), true },
        AccessCase { "LauncherWithQueryAndFragment", "app.version", "main", local_url("/index.html?x=1#y"), true },
        AccessCase { "LauncherTogglesMaximize", "window.toggle_maximize", "main", local_url(), true },
        AccessCase { "HostedPageReadsTheTitle", "window.title", "main", "https://app.vostrel.com/dashboard", false },
        AccessCase { "StandInReadsTheTitle", "window.title", "main", "http://127.0.0.1:47600/dashboard", false },
        AccessCase { "LauncherClosesTheWindow", "window.close", "main", local_url(), false },
        AccessCase { "HostedPageClosesTheWindow", "window.close", "main", "https://app.vostrel.com/", false },
        AccessCase { "LauncherOpensAUrl", "opener.open_url", "main", local_url(), false },
        AccessCase { "LauncherShowsADialog", "dialog.message", "main", local_url(), false },
        AccessCase { "LauncherChecksForUpdates", "updater.check", "main", local_url(), false },
        AccessCase { "LauncherSavesWindowState", "window_state.save", "main", local_url(), false },
        AccessCase { "LauncherReadsTheDeepLink", "deep_link.get_current", "main", local_url(), false },
        AccessCase { "AnotherWindowLabel", "window.title", "other", local_url(), false },
        AccessCase { "ALabelThatOnlyStartsLikeMain", "window.title", "main2", local_url(), false },
        AccessCase { "AnEmptyLabel", "window.title", "", local_url(), false },
        AccessCase { "AnUnknownModule", "nothing.title", "main", local_url(), false },
        AccessCase { "AnUnknownCommand", "window.fly", "main", local_url(), false },
        AccessCase { "NoModule", "title", "main", local_url(), false },
        AccessCase { "UpperCase", "Window.Title", "main", local_url(), false },
        AccessCase { "TrailingDot", "window.title.", "main", local_url(), false }),
    [](auto const& param_info) { return param_info.param.name; });

// Which page URLs are the program's own.
struct OriginCase {
    std::string name;
    std::string url;
    PageKind kind;
};

class PageClassification : public testing::TestWithParam<OriginCase> { };

TEST_P(PageClassification, Classifies)
{
    auto const& c = GetParam();
    auto origin = classify_page(c.url);
    EXPECT_EQ(origin.kind, c.kind) << c.url;
    EXPECT_EQ(origin.url, c.url);
}

std::string with_asset_scheme(std::string_view rest)
{
    return std::string(vostrel::shell::asset_scheme) + rest.data();
}

INSTANTIATE_TEST_SUITE_P(Cases, PageClassification,
    testing::Values(
        OriginCase { "LauncherPage", local_url(), PageKind::Local },
        OriginCase { "Icon", local_url("/icon.png"), PageKind::Local },
        OriginCase { "BareOrigin", vostrel::shell::asset_origin(), PageKind::Local },
        OriginCase { "OtherHostOfTheAssetScheme", with_asset_scheme("://elsewhere/index.html"), PageKind::Remote },
        OriginCase { "HostWithASuffix", vostrel::shell::asset_origin() + ".evil/index.html", PageKind::Remote },
        OriginCase { "HostInOtherCase", with_asset_scheme("://") + "X" + std::string(vostrel::shell::asset_host) + "/", PageKind::Remote },
        OriginCase { "AssetSchemeWithoutHost", with_asset_scheme(":/index.html"), PageKind::Remote },
        OriginCase { "AssetHostOverHttp", "http://" + std::string(vostrel::shell::asset_host) + "/index.html", PageKind::Remote },
        OriginCase { "AssetHostOverHttps", "https://" + std::string(vostrel::shell::asset_host) + "/", PageKind::Remote },
        OriginCase { "HostedApplication", "https://app.vostrel.com/dashboard", PageKind::Remote },
        OriginCase { "BlobOfTheLauncher", "blob:" + local_url("/x"), PageKind::Remote },
        OriginCase { "AboutBlank", "about:blank", PageKind::Remote },
        OriginCase { "DataUrl", "data:text/html,hi", PageKind::Remote },
        OriginCase { "Empty", "", PageKind::Remote },
        OriginCase { "NotAUrl", "vostrel asset", PageKind::Remote },
        OriginCase { "UserInfoBeforeTheHost", with_asset_scheme("://") + "x@" + std::string(vostrel::shell::asset_host) + "/", PageKind::Local }),
    [](auto const& param_info) { return param_info.param.name; });

// The three steps, on tables of their own.
constexpr std::array<std::string_view, 1> main_window { "main" };
constexpr std::array<std::string_view, 1> any_window { "*" };
constexpr std::array<std::string_view, 1> side_webview { "side-*" };
constexpr std::array<std::string_view, 1> remote_pattern { "https://app.example/*" };
constexpr std::array<std::string_view, 2> title_permissions { "core:window:allow-title", "core:window:allow-close" };
constexpr std::array<std::string_view, 1> deny_close { "core:window:deny-close" };

constexpr std::array<Grant, 3> test_grants {
    // Local pages in "main": the title and close.
    Grant { "local", main_window, {}, true, {}, title_permissions },
    // Remote pages of app.example in webviews named side-*: the same.
    Grant { "remote", {}, side_webview, false, remote_pattern, title_permissions },
    // Close denied to remote app.example pages everywhere.
    Grant { "deny", any_window, {}, false, remote_pattern, deny_close },
};
constexpr auto test_sizes = count_grants(test_grants);
constexpr auto test_resolved = resolve_grants<test_sizes>(test_grants);
static_assert(test_sizes.allowed_commands == 2 && test_sizes.allowed_entries == 4);
static_assert(test_sizes.denied_commands == 1 && test_sizes.denied_entries == 1);

TEST(AccessResolution, TheThreeSteps)
{
    auto table = test_resolved.view();
    // 2. A local entry admits local pages in a matching window only.
    EXPECT_TRUE(admitted(table, "window.title", "main", local_url()));
    EXPECT_FALSE(admitted(table, "window.title", "other", local_url()));
    EXPECT_FALSE(admitted(table, "window.title", "main", "https://app.example/x"));
    // 2. A remote entry admits pages matching its URL pattern, here by the
    // webview's label.
    EXPECT_TRUE(admitted(table, "window.title", "any", "https://app.example/page", "side-panel"));
    EXPECT_FALSE(admitted(table, "window.title", "any", "https://app.example/page", "main"));
    EXPECT_FALSE(admitted(table, "window.title", "any", "https://app.example.evil/page", "side-panel"));
    EXPECT_FALSE(admitted(table, "window.title", "any", local_url(), "side-panel"));
    // 1. A matching denial wins over a matching allowance.
    EXPECT_FALSE(admitted(table, "window.close", "any", "https://app.example/page", "side-panel"));
    // ... but only for pages its context matches.
    EXPECT_TRUE(admitted(table, "window.close", "main", local_url()));
    // 3. A command without entries.
    EXPECT_FALSE(admitted(table, "window.is_visible", "main", local_url()));
}

TEST(AccessResolution, AnEmptyTableRefusesEverything)
{
    PermissionTable empty {};
    EXPECT_FALSE(admitted(empty, "window.title", "main", local_url()));
}

TEST(AccessResolution, TheRefusalNamesTheCommandAsThePageDid)
{
    EXPECT_EQ(not_allowed_message("window.close"), "Command window.close not allowed by ACL");
    EXPECT_EQ(not_allowed_message("Weird Name"), "Command Weird Name not allowed by ACL");
}

struct PatternCase {
    std::string name;
    std::string pattern;
    std::string text;
    bool matches;
};

class Patterns : public testing::TestWithParam<PatternCase> { };

TEST_P(Patterns, Match)
{
    auto const& c = GetParam();
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, Patterns,
    testing::Values(PatternCase { "Exact", "main", "main", true }, PatternCase { "Prefix", "main", "mainly", false },
        PatternCase { "Suffix", "main", "domain", false }, PatternCase { "Empty", "", "", true },
        PatternCase { "EmptyPatternText", "", "x", false }, PatternCase { "StarAll", "*", "anything", true },
        PatternCase { "StarNone", "side-*", "side-", true }, PatternCase { "StarMiddle", "a*c", "abbbc", true },
        PatternCase { "StarBacktrack", "*ab", "aab", true }, PatternCase { "TwoStars", "*a*b", "xaxxb", true },
        PatternCase { "StarNoMatch", "a*c", "abcd", false }, PatternCase { "UrlPattern", "https://app.example/*", "https://app.example/", true },
        PatternCase { "UrlOtherHost", "https://app.example/*", "https://app.example.evil/", false },
        PatternCase { "LongText", "*x", std::string(100000, 'a'), false }),
    [](auto const& param_info) { return param_info.param.name; });

}
