// The plug-in components' own contracts: the deep-link receiver's current
// links and event, and the updater's settings check.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::shell;
using testing::ElementsAre;

namespace {

std::vector<std::string> hrefs(std::vector<URL> const& urls)
{
    std::vector<std::string> texts;
    for (auto const& url : urls)
        texts.push_back(url.href());
    return texts;
}

}

TEST(DeepLinkTest, EachBatchIsAnnouncedAndThenBecomesTheCurrentLinks)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    Builder builder(0, nullptr);
    builder.backend(backend).plugin(std::make_unique<plugins::DeepLink>());
    std::vector<std::string> heard;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        auto before = plugins::current_links(app);
        EXPECT_TRUE(before && !before->has_value()) << "no current links before the first batch";
        app.listen(std::string(plugins::new_url_event), [&, app](nlohmann::json const& payload) {
            // The batch is announced before it becomes current.
            auto current = plugins::current_links(app);
            heard.push_back(payload.dump() + (current.value() ? " after " + hrefs(**current).front() : " first"));
        });
        backend->post([&, app] {
            backend->open_urls({ "vostrel-desktop://return", "vostrel-desktop://auth?ticket=T" });
            backend->open_urls({ "vostrel-desktop://second" });
            auto current = plugins::current_links(app);
            ASSERT_TRUE(current && current->has_value());
            EXPECT_THAT(hrefs(**current), ElementsAre("vostrel-desktop://second"));
            backend->open_urls({ "not a url" });
            EXPECT_FALSE(plugins::current_links(app)) << "a text that is not a URL is an error";
            app.exit(0);
        });
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    EXPECT_THAT(heard, ElementsAre(R"(["vostrel-desktop://return","vostrel-desktop://auth?ticket=T"] first)",
                           R"(["vostrel-desktop://second"] after vostrel-desktop://return)",
                           R"(["not a url"] after vostrel-desktop://second)"));
}

TEST(DeepLinkTest, SettingsNameTheSchemes)
{
    plugins::DeepLink receiver;
    auto backend = std::make_shared<memory::MemoryBackend>();
    Builder builder(0, nullptr);
    builder.backend(backend);
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_TRUE(receiver.initialize(app->handle(), { { "schemes", { "vostrel-desktop" } } }));
    EXPECT_THAT(receiver.schemes(), ElementsAre("vostrel-desktop"));
    for (auto const* bad : { R"({"schemes": "vostrel-desktop"})", R"({"schemes": ["1bad"]})", R"({"scheme": []})", R"([])" }) {
        plugins::DeepLink other;
        EXPECT_FALSE(other.initialize(app->handle(), nlohmann::json::parse(bad))) << bad;
    }
}

struct UpdaterCase {
    std::string name;
    std::string settings;
    std::optional<std::string> error; // none: accepted
};

class UpdaterSettingsTest : public testing::TestWithParam<UpdaterCase> { };

TEST_P(UpdaterSettingsTest, EndpointsAreCheckedAtInitialisation)
{
    auto const& c = GetParam();
    auto config = plugins::read_updater_config(nlohmann::json::parse(c.settings));
    if (!c.error) {
        EXPECT_TRUE(config) << config.error().message;
        return;
    }
    ASSERT_FALSE(config);
    // "parser:TEXT" stands for the URL parser's own message for TEXT.
    auto expected = c.error->starts_with("parser:") ? URL::parse(c.error->substr(7)).error().message : *c.error;
    EXPECT_EQ(config.error().message, expected);
}

static std::string const insecure = "The configured updater endpoint must use a secure protocol like `https`.";

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterSettingsTest,
    testing::Values(
        UpdaterCase { "https", R"({"endpoints": ["https://app.vostrel.com/downloads/desktop/latest.json"], "pubkey": "k", "windows_install_mode": "passive"})", {} },
        UpdaterCase { "NoSettings", "null", {} },
        UpdaterCase { "NoEndpoints", R"({"endpoints": []})", {} },
        UpdaterCase { "UpperCaseSchemeIsHttpsOnceParsed", R"({"endpoints": ["HTTPS://app.vostrel.com/latest.json"]})", {} },
        UpdaterCase { "Http", R"({"endpoints": ["http://app.vostrel.com/latest.json"]})", insecure },
        UpdaterCase { "SecondEndpointHttp", R"({"endpoints": ["https://a.example/", "http://b.example/"]})", insecure },
        UpdaterCase { "HttpsLookalike", R"({"endpoints": ["httpsx://a.example/"]})", insecure },
        UpdaterCase { "HttpAllowedByTheInsecureSwitch", R"({"endpoints": ["http://127.0.0.1:8000/"], "insecure_transport": true})", {} },
        UpdaterCase { "InsecureSwitchOff", R"({"endpoints": ["http://127.0.0.1:8000/"], "insecure_transport": false})", insecure },
        UpdaterCase { "NotAUrl", R"({"endpoints": ["latest.json"]})", "parser:latest.json" },
        UpdaterCase { "EndpointsNotAList", R"({"endpoints": "https://a.example/"})", "the updater setting `endpoints` must be a list of URLs" },
        UpdaterCase { "SwitchNotABoolean", R"({"insecure_transport": "yes"})", "the updater setting `insecure_transport` must be true or false" },
        UpdaterCase { "UnknownMember", R"({"insecure": true})", "unknown updater setting `insecure`" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(UpdaterTest, AnInsecureEndpointStopsTheBuild)
{
    Builder builder(0, nullptr);
    builder.backend(std::make_shared<memory::MemoryBackend>()).plugin(std::make_unique<plugins::Updater>());
    Context context;
    context.config.plugins["updater"] = { { "endpoints", { "http://app.vostrel.com/latest.json" } } };
    auto app = builder.build(std::move(context));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, insecure);
}

TEST(PluginsTest, TheComponentsWithoutSettingsRefuseSettings)
{
    Builder builder(0, nullptr);
    builder.backend(std::make_shared<memory::MemoryBackend>())
        .plugin(std::make_unique<plugins::Opener>())
        .plugin(std::make_unique<plugins::WindowState>())
        .plugin(std::make_unique<plugins::Dialog>());
    Context context;
    context.config.plugins["dialog"] = { { "unexpected", true } };
    auto app = builder.build(std::move(context));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "the dialog plug-in takes no settings");
}
