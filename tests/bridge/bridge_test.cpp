// The bridge on the in-memory backend, with the program's permission table:
// calls injected as a page would send them, with the origin its web process
// read, and the answers the page would get.

#include "shell/bridge/bridge.h"
#include "shell/bridge/image.h"
#include "tests/bridge/bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace vostrel;
using namespace vostrel::shell;
using testing::HasSubstr;

namespace {

using namespace vostrel::bridge_test;
using Json = nlohmann::json;

TEST_F(BridgeTest, TheLauncherPageReadsTheTitleAndAHostedPageIsRefused)
{
    EXPECT_EQ(call(launcher, "window.title"), PageAnswer::value("\"Vostrel\""));
    EXPECT_EQ(call(hosted, "window.title"), refused("window.title"));
    // The calling window's own title, or another's by label.
    EXPECT_EQ(call(launcher, "window.title", { { "label", "other" } }), PageAnswer::value("\"Other\""));
}

// Commands no page is granted, from both kinds of page.
class RefusedEverywhere : public BridgeTest, public testing::WithParamInterface<std::string> { };

TEST_P(RefusedEverywhere, FromTheLauncherAndFromAHostedPage)
{
    auto requests_before = on_main([&] { return backend->requests().size(); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(launcher, GetParam()), refused(GetParam()));
    EXPECT_EQ(call(hosted, GetParam()), refused(GetParam()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a refusal writes nothing on standard error";
    // A refused call asks nothing of the window.
    EXPECT_EQ(on_main([&] { return backend->requests().size(); }), requests_before);
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedEverywhere,
    testing::Values("window.close", "window.set_title", "window.hide", "window.set_position", "dialog.message", "dialog.confirm",
        "opener.open_url", "updater.check", "updater.download_and_install", "window_state.save", "window_state.restore",
        "deep_link.get_current", "webview.print", "nothing.at_all", "window"),
    [](auto const& param_info) {
        std::string name;
        for (char c : param_info.param)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(BridgeTest, AnotherWindowLabelGetsNothingEvenFromTheLocalOrigin)
{
    EXPECT_EQ(call(launcher, "window.title", {}, "other"), refused("window.title"));
    EXPECT_EQ(call(launcher, "app.version", {}, "other"), refused("app.version"));
}

TEST_F(BridgeTest, TheOriginIsTheOneTheMessageCarries)
{
    // A launcher URL under another host of the asset scheme is not local,
    // and the page's own claims in its arguments count for nothing.
    EXPECT_EQ(call(std::string(asset_scheme) + "://elsewhere/index.html", "window.title"), refused("window.title"));
    EXPECT_EQ(send("main", hosted, R"({"command":"window.title","origin":")" + launcher + R"("})"),
        PageAnswer::error("invalid bridge message: unknown member \"origin\""));
    EXPECT_EQ(call(hosted, "window.title", { { "origin", launcher } }), refused("window.title"));
}

// The page a call is judged by is the document that sent it, as the
// message says, whatever the window shows by the time the bridge reads it.
TEST_F(BridgeTest, ACallIsJudgedByItsSenderNotByWhatTheWindowShowsNow)
{
    on_main([&] { return backend->request_navigation("main", URL::parse(launcher).release_value()); });
    EXPECT_EQ(value(call(launcher, "window.is_maximized")), false);
    // A hosted page sent this, then the window went to the launcher page.
    EXPECT_EQ(call(hosted, "window.toggle_maximize"), refused("window.toggle_maximize"));
    EXPECT_EQ(value(call(launcher, "window.is_maximized")), false);
    // The launcher page sent this, then the window went to a hosted page.
    on_main([&] { return backend->request_navigation("main", URL::parse(hosted).release_value()); });
    EXPECT_EQ(call(launcher, "window.toggle_maximize"), PageAnswer::value("null"));
    EXPECT_EQ(on_main([&] { return backend->requests_named("toggle_maximize").size(); }), 1u);
}

TEST_F(BridgeTest, RefusedCallsChangeNothing)
{
    EXPECT_EQ(call(hosted, "window.toggle_maximize"), refused("window.toggle_maximize"));
    EXPECT_EQ(value(call(launcher, "window.is_maximized")), false);
    EXPECT_EQ(call(launcher, "window.toggle_maximize"), PageAnswer::value("null"));
    EXPECT_EQ(value(call(launcher, "window.is_maximized")), true);
    EXPECT_EQ(call(hosted, "window.toggle_maximize"), refused("window.toggle_maximize"));
    EXPECT_EQ(value(call(launcher, "window.is_maximized")), true);
}

TEST_F(BridgeTest, WindowQueries)
{
    on_main([&] {
        backend->move_window("main", { 40, 60 });
        backend->set_cursor_position(PhysicalPosition { 5, 6 });
        backend->set_monitors({ Monitor { { 0, 0 }, { 1920, 1080 }, 1.0, {} }, Monitor { { 1920, 0 }, { 2560, 1440 }, 2.0, {} } });
        backend->set_primary_monitor(1);
        return 0;
    });
    EXPECT_EQ(value(call(launcher, "window.outer_position")), (Json { { "x", 40 }, { "y", 60 } }));
    EXPECT_EQ(value(call(launcher, "window.inner_size")), (Json { { "width", 1200 }, { "height", 800 } }));
    EXPECT_EQ(value(call(launcher, "window.scale_factor")), 1.0);
    EXPECT_EQ(value(call(launcher, "window.is_visible")), true);
    EXPECT_EQ(value(call(launcher, "window.theme")), "light");
    EXPECT_EQ(value(call(launcher, "window.get_all")), (Json { "main", "other" }));
    EXPECT_EQ(value(call(launcher, "window.cursor_position")), (Json { { "x", 5 }, { "y", 6 } }));
    EXPECT_EQ(value(call(launcher, "window.current_monitor"))["size"], (Json { { "width", 1920 }, { "height", 1080 } }));
    EXPECT_EQ(value(call(launcher, "window.primary_monitor"))["scale_factor"], 2.0);
    EXPECT_EQ(value(call(launcher, "window.available_monitors")).size(), 2u);
    EXPECT_EQ(value(call(launcher, "window.monitor_from_point", { { "x", 2000 }, { "y", 10 } }))["position"], (Json { { "x", 1920 }, { "y", 0 } }));
    EXPECT_EQ(value(call(launcher, "window.monitor_from_point", { { "x", -5 }, { "y", 10 } })), nullptr);
    EXPECT_EQ(call(launcher, "window.monitor_from_point", { { "x", "left" } }),
        PageAnswer::error("invalid args for `window.monitor_from_point`: `x` must be a whole number, not a string"));
    EXPECT_EQ(call(launcher, "window.title", { { "label", "gone" } }), PageAnswer::error("no window with the label `gone`"));
    EXPECT_EQ(call(launcher, "window.title", { { "label", 7 } }),
        PageAnswer::error("invalid args for `window.title`: `label` must be a string, not a number"));
}

TEST_F(BridgeTest, ApplicationInformation)
{
    EXPECT_EQ(value(call(launcher, "app.name")), "Vostrel");
    EXPECT_EQ(value(call(launcher, "app.version")), "0.1.0");
    EXPECT_EQ(value(call(launcher, "app.identifier")), "com.vostrel.desktop");
    EXPECT_EQ(value(call(launcher, "app.bundle_type")), "app");
    EXPECT_EQ(value(call(launcher, "app.supports_multiple_windows")), true);
    EXPECT_EQ(value(call(launcher, "app.shell_version")), "0.1.0");
    auto id = value(call(launcher, "app.register_listener", { { "event", "resumed" } }, "main", 1, 3));
    EXPECT_EQ(call(launcher, "app.remove_listener", { { "event", "resumed" }, { "id", id } }), PageAnswer::value("null"));
    EXPECT_EQ(call(launcher, "app.remove_listener", { { "event", "resumed" }, { "id", id } }),
        PageAnswer::error("no listener " + id.dump() + " for `resumed`"));
}

TEST_F(BridgeTest, EventsReachTheListeningPageAndGoWithItsDocument)
{
    auto id = value(call(launcher, "event.listen", { { "event", "sync:done" } }, "main", 1, 9));
    ASSERT_TRUE(id.is_number());
    // From the page itself, from native code, and to its window.
    EXPECT_EQ(call(launcher, "event.emit", { { "event", "sync:done" }, { "payload", { { "n", 1 } } } }), PageAnswer::value("null"));
    on_main([&] {
        m_app->emit("sync:done", Json { { "n", 2 } });
        return 0;
    });
    EXPECT_EQ(call(launcher, "event.emit_to", { { "target", "main" }, { "event", "sync:done" }, { "payload", 3 } }), PageAnswer::value("null"));
    EXPECT_EQ(call(launcher, "event.emit_to", { { "target", "other" }, { "event", "sync:done" }, { "payload", 4 } }), PageAnswer::value("null"));
    auto events = backend->page_events();
    ASSERT_EQ(events.size(), 3u);
    for (auto const& [label, event] : events) {
        EXPECT_EQ(label, "main");
        EXPECT_EQ(event.document, 1u);
        EXPECT_EQ(event.callback, 9u);
    }
    EXPECT_EQ(Json::parse(events[0].second.json), (Json { { "event", "sync:done" }, { "id", id }, { "payload", { { "n", 1 } } } }));
    EXPECT_EQ(Json::parse(events[1].second.json)["payload"], (Json { { "n", 2 } }));
    EXPECT_EQ(Json::parse(events[2].second.json)["payload"], 3);

    // A remote page can neither listen nor emit.
    EXPECT_EQ(call(hosted, "event.listen", { { "event", "sync:done" } }, "main", 2, 1), refused("event.listen"));
    EXPECT_EQ(call(hosted, "event.emit", { { "event", "sync:done" } }, "main", 2), refused("event.emit"));
    EXPECT_EQ(backend->page_events().size(), 3u);

    // Unlistened, or gone with a new document: nothing more arrives.
    EXPECT_EQ(call(launcher, "event.unlisten", { { "event", "sync:done" }, { "id", id } }), PageAnswer::value("null"));
    call(launcher, "event.listen", { { "event", "sync:done" } }, "main", 1, 10);
    on_main([&] {
        backend->replace_page("main");
        m_app->emit("sync:done", Json(5));
        return 0;
    });
    EXPECT_EQ(backend->page_events().size(), 3u);
}

TEST_F(BridgeTest, EventArgumentsAreChecked)
{
    EXPECT_EQ(call(launcher, "event.listen", { { "event", "x" } }),
        PageAnswer::error("invalid args for `event.listen`: no handler function was given"));
    EXPECT_EQ(call(launcher, "event.listen", { { "event", "has space" } }, "main", 1, 1),
        PageAnswer::error("invalid args for `event.listen`: `event` must be 1 to 256 letters, digits, \"-\", \"/\", \":\" or \"_\""));
    EXPECT_EQ(call(launcher, "event.emit", {}), PageAnswer::error("invalid args for `event.emit`: `event` is missing"));
    EXPECT_EQ(call(launcher, "event.unlisten", { { "event", "x" }, { "id", 99 } }), PageAnswer::error("no listener 99 for `x`"));
}

TEST_F(BridgeTest, ListenersAndEventNamesAreBounded)
{
    for (std::uint64_t i = 0; i < bridge::max_listeners_per_document; ++i)
        ASSERT_TRUE(call(launcher, "event.listen", { { "event", "e" } }, "main", 1, i).ok);
    EXPECT_THAT(call(launcher, "event.listen", { { "event", "e" } }, "main", 1, 999).text, HasSubstr("listeners already"));
    // A new document starts afresh.
    on_main([&] {
        backend->replace_page("main");
        return 0;
    });
    int refused_names = 0;
    for (std::size_t i = 0; i < bridge::max_event_names + 5; ++i) {
        auto answer = call(launcher, "event.listen", { { "event", "name-" + std::to_string(i) } }, "main", 2 + i / 200, 1);
        refused_names += !answer.ok;
    }
    EXPECT_EQ(refused_names, 5 + 1) << "the bus follows at most " << bridge::max_event_names << " names (one was followed before)";
}

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 0x80);
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

TEST_F(BridgeTest, ImagesAreHeldByTheirDocument)
{
    auto made = value(call(launcher, "image.new", { { "width", 2 }, { "height", 1 }, { "rgba", { 1, 2, 3, 4, 5, 6, 7, 8 } } }));
    EXPECT_EQ(value(call(launcher, "image.size", { { "rid", made } })), (Json { { "width", 2 }, { "height", 1 } }));
    EXPECT_EQ(value(call(launcher, "image.rgba", { { "rid", made } })), (Json { 1, 2, 3, 4, 5, 6, 7, 8 }));
    // Another document cannot reach it.
    EXPECT_EQ(call(launcher, "image.size", { { "rid", made } }, "main", 2), PageAnswer::error("no image with the id " + made.dump()));

    auto png = png_bytes(3, 2);
    auto decoded = value(call(launcher, "image.from_bytes", { { "bytes", png } }));
    EXPECT_EQ(value(call(launcher, "image.size", { { "rid", decoded } })), (Json { { "width", 3 }, { "height", 2 } }));

    auto file = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(getpid()) + ".png");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto read = value(call(launcher, "image.from_path", { { "path", file.string() } }));
    EXPECT_EQ(value(call(launcher, "image.size", { { "rid", read } })), (Json { { "width", 3 }, { "height", 2 } }));
    std::filesystem::remove(file);

    EXPECT_EQ(call(launcher, "resources.close", { { "rid", made } }), PageAnswer::value("null"));
    EXPECT_EQ(call(launcher, "resources.close", { { "rid", made } }), PageAnswer::error("no resource with the id " + made.dump()));
    // The images go with their document.
    on_main([&] {
        backend->replace_page("main");
        return 0;
    });
    EXPECT_EQ(call(launcher, "image.size", { { "rid", decoded } }), PageAnswer::error("no image with the id " + decoded.dump()));
}

TEST_F(BridgeTest, BadImagesAreAnsweredWithTheirFault)
{
    EXPECT_EQ(call(launcher, "image.new", { { "width", 2 }, { "height", 2 }, { "rgba", { 1, 2, 3 } } }),
        PageAnswer::error("an image of 2 x 2 pixels needs 16 bytes of RGBA, not 3"));
    EXPECT_EQ(call(launcher, "image.new", { { "width", 1 }, { "height", 1 }, { "rgba", { 1, 2, 3, 256 } } }),
        PageAnswer::error("invalid args for `image.new`: `rgba` must hold only whole numbers from 0 to 255"));
    EXPECT_EQ(call(launcher, "image.new", { { "width", 5000 }, { "height", 1 }, { "rgba", Json::array() } }),
        PageAnswer::error("invalid args for `image.new`: `width` must be from 1 to 4096"));
    EXPECT_THAT(call(launcher, "image.from_bytes", { { "bytes", { 1, 2, 3 } } }).text, HasSubstr("not a PNG image"));
    auto truncated = png_bytes(4, 4);
    truncated.resize(truncated.size() / 2);
    EXPECT_THAT(call(launcher, "image.from_bytes", { { "bytes", truncated } }).text, HasSubstr("not a PNG image"));
    EXPECT_EQ(call(launcher, "image.from_path", { { "path", "relative.png" } }),
        PageAnswer::error("invalid args for `image.from_path`: `path` must be an absolute path"));
    EXPECT_EQ(call(launcher, "image.from_path", { { "path", "/dev/zero" } }), PageAnswer::error("/dev/zero is not a file"));
    EXPECT_THAT(call(launcher, "image.from_path", { { "path", "/nonexistent/x.png" } }).text, HasSubstr("cannot open /nonexistent/x.png"));
    EXPECT_EQ(call(launcher, "image.size", { { "rid", 12345 } }), PageAnswer::error("no image with the id 12345"));
}

TEST_F(BridgeTest, PathsAndWebviews)
{
    EXPECT_EQ(value(call(launcher, "path.join", { { "paths", { "/a", "b", "../c" } } })), "/a/c");
    EXPECT_EQ(value(call(launcher, "path.basename", { { "path", "/a/b.txt" }, { "ext", ".txt" } })), "b");
    EXPECT_EQ(value(call(launcher, "path.is_absolute", { { "path", "x" } })), false);
    EXPECT_EQ(value(call(launcher, "path.resolve_directory", { { "directory", "app_config" } })), "/memory/home/.config/com.vostrel.desktop");
    EXPECT_EQ(value(call(launcher, "path.resolve_directory", { { "directory", "documents" }, { "path", "a/../b.txt" } })), "/memory/home/Documents/b.txt");
    EXPECT_EQ(call(launcher, "path.resolve_directory", { { "directory", "documents" }, { "path", "/etc" } }),
        PageAnswer::error("invalid args for `path.resolve_directory`: `path` must be relative to the directory"));
    EXPECT_EQ(call(launcher, "path.resolve_directory", { { "directory", "nowhere" } }), PageAnswer::error("no nowhere directory is known on this system"));
    EXPECT_EQ(call(launcher, "path.join", { { "paths", { "a", 1 } } }), PageAnswer::error("invalid args for `path.join`: `paths` must hold only strings"));

    EXPECT_EQ(value(call(launcher, "webview.get_all")), Json::parse(R"([{"label":"main","window_label":"main"},{"label":"other","window_label":"other"}])"));
    EXPECT_EQ(value(call(launcher, "webview.size")), (Json { { "width", 1200 }, { "height", 800 } }));
    EXPECT_EQ(value(call(launcher, "webview.position")), (Json { { "x", 0 }, { "y", 0 } }));
    EXPECT_EQ(call(launcher, "webview.toggle_devtools"), PageAnswer::error("the developer tools are not enabled"));
}

// Every hostile message gets an error answer, and the bridge goes on.
TEST_F(BridgeTest, HostileMessagesAreAnsweredAndTheBridgeGoesOn)
{
    for (std::string text : { std::string(""), std::string("\xff\xfe"), std::string(100000, '{'), std::string("[]"), std::string(R"({"command":5})"),
             std::string(R"({"command":"window.title","args":[]})"), std::string(5 * 1024 * 1024, ' ') }) {
        auto answer = send("main", launcher, text);
        EXPECT_FALSE(answer.ok);
        EXPECT_THAT(answer.text, testing::StartsWith("invalid bridge message: "));
    }
    EXPECT_EQ(call(launcher, "window.title"), PageAnswer::value("\"Vostrel\""));
}

TEST_F(BridgeTest, AFloodOfCallsIsAnsweredWithoutGrowth)
{
    constexpr int calls = 5000;
    on_main([&] {
        for (int i = 0; i < calls; ++i) {
            backend->send_page_message("main", PageMessage { 1, i % 2 ? hosted : launcher, message("window.title") });
            backend->send_page_message("main", PageMessage { 1, launcher, message("event.listen", { { "event", "flood" } }, 1) });
        }
        return 0;
    });
    auto answers = backend->page_answers();
    ASSERT_EQ(answers.size(), 2u * calls) << "every call is answered";
    auto titles = std::count_if(answers.begin(), answers.end(), [](auto const& a) { return a.answer == PageAnswer::value("\"Vostrel\""); });
    auto refusals = std::count_if(answers.begin(), answers.end(), [](auto const& a) { return a.answer == refused("window.title"); });
    auto listening = std::count_if(answers.begin(), answers.end(), [](auto const& a) { return a.message.text.find("listen") != std::string::npos && a.answer.ok; });
    EXPECT_EQ(titles, calls / 2);
    EXPECT_EQ(refusals, calls / 2);
    EXPECT_EQ(listening, static_cast<long>(bridge::max_listeners_per_document)) << "a document keeps a bounded number of listeners";
}

TEST_F(BridgeTest, CallsAnsweredLaterAreCappedInFlight)
{
    // Reading files happens on the task runtime; a page that asks for
    // thousands at once has the excess refused at once.
    auto png = png_bytes(8, 8);
    auto file = std::filesystem::temp_directory_path() / ("bridge-flight-" + std::to_string(getpid()) + ".png");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
    constexpr int calls = 400;
    on_main([&] {
        for (int i = 0; i < calls; ++i)
            backend->send_page_message("main", PageMessage { static_cast<std::uint64_t>(100 + i), launcher, message("image.from_path", { { "path", file.string() } }) });
        return 0;
    });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (backend->page_answers().size() < static_cast<std::size_t>(calls) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    auto answers = backend->page_answers();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(calls)) << "every call is answered";
    auto held = std::count_if(answers.begin(), answers.end(), [](auto const& a) { return a.answer.ok; });
    auto turned_away = std::count_if(answers.begin(), answers.end(), [](auto const& a) { return a.answer == PageAnswer::error("too many calls in flight"); });
    EXPECT_GE(held, static_cast<long>(bridge::max_calls_in_flight));
    EXPECT_EQ(held + turned_away, calls);
    // Once answered, calls no longer count as in flight.
    EXPECT_TRUE(call(launcher, "image.from_path", { { "path", file.string() } }, "main", 99999).ok);
    std::filesystem::remove(file);
}

TEST(PageReply, AnUnansweredCallIsAnsweredAsDropped)
{
    std::vector<PageAnswer> got;
    {
        PageReply reply([&](PageAnswer answer) { got.push_back(std::move(answer)); });
        auto copy = reply;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], PageAnswer::error("the call was dropped"));
    got.clear();
    {
        PageReply reply([&](PageAnswer answer) { got.push_back(std::move(answer)); });
        reply.answer(PageAnswer::value("1"));
        reply.answer(PageAnswer::value("2"));
    }
    ASSERT_EQ(got.size(), 1u) << "only the first answer goes";
    EXPECT_EQ(got[0], PageAnswer::value("1"));
}

}
