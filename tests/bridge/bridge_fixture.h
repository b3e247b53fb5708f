#pragma once

// The bridge on the in-memory backend, with the program's permission table:
// an application with the windows "main" and "other" runs its loop on a
// thread of its own (its main thread), and a test sends calls as a page
// would, with the origin its web process read, and reads the answers the
// page would get.

#include "config/grant.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/memory/memory_backend.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace vostrel::shell {

inline void PrintTo(PageAnswer const& answer, std::ostream* out)
{
    *out << (answer.ok ? "value " : "error ") << answer.text;
}

}

namespace vostrel::bridge_test {

using namespace vostrel::shell;
using namespace std::chrono_literals;
using Json = nlohmann::json;

inline std::string const launcher = asset_origin() + "/index.html";
inline std::string const hosted = "https://app.vostrel.com/dashboard";

inline std::string message(std::string const& command, Json args = Json::object(), std::optional<std::uint64_t> callback = {})
{
    Json text { { "command", command }, { "args", std::move(args) } };
    if (callback)
        text["callback"] = *callback;
    return text.dump();
}

// The application runs its loop on a thread of its own (its main thread);
// the test hands it work and waits.
class BridgeTest : public testing::Test {
protected:
    // More of the program's own set-up, after the windows.
    virtual Result<void> set_up_more(AppHandle const&) { return {}; }

    void SetUp() override
    {
        std::promise<AppHandle> ready;
        auto handle = ready.get_future();
        m_loop = std::thread([this, &ready] {
            char name[] = "bridge-test";
            char* argv[] = { name, nullptr };
            Builder builder(1, argv);
            builder.backend(backend);
            builder.setup([&](AppHandle const& app) -> Result<void> {
                for (auto label : { "main", "other" }) {
                    WindowAttributes attributes;
                    attributes.label = label;
                    attributes.title = label == std::string_view("main") ? "Vostrel" : "Other";
                    attributes.inner_size = { 1200, 800 };
                    if (auto created = app.create_window(attributes); !created.ok())
                        return created.release_error();
                }
                if (auto more = set_up_more(app); !more.ok())
                    return more.release_error();
                ready.set_value(app);
                return {};
            });
            Context context;
            context.config.identifier = "com.vostrel.desktop";
            context.package.name = "Vostrel";
            context.package.version = "0.1.0";
            context.permissions = &config::page_permissions();
            auto app = builder.build(std::move(context));
            if (!app.ok()) {
                ADD_FAILURE() << app.error().message;
                std::abort();
            }
            app->run_and_return({});
        });
        m_app = handle.get();
    }

    void TearDown() override
    {
        m_app->exit(0);
        m_loop.join();
    }

    template<typename F>
    auto on_main(F work) -> decltype(work())
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto done = task.get_future();
        backend->post([&task] { task(); });
        return done.get();
    }

    // Sends one message from a page and gives its answer once it came.
    PageAnswer send(std::string const& label, std::string const& origin, std::string const& text, std::uint64_t document = 1)
    {
        auto before = on_main([&] {
            auto count = backend->page_answer_count();
            backend->send_page_message(label, PageMessage { document, origin, text });
            return count;
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            for (auto const& record : backend->page_answers_from(before)) {
                if (record.label == label && record.message.text == text && record.message.document == document)
                    return record.answer;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return PageAnswer::error("(no answer in time)");
            std::this_thread::sleep_for(1ms);
        }
    }

    PageAnswer call(std::string const& origin, std::string const& command, Json args = Json::object(), std::string const& label = "main",
        std::uint64_t document = 1, std::optional<std::uint64_t> callback = {})
    {
        return send(label, origin, message(command, std::move(args), callback), document);
    }

    Json value(PageAnswer const& answer)
    {
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? Json::parse(answer.text) : Json();
    }

    std::shared_ptr<memory::MemoryBackend> backend = std::make_shared<memory::MemoryBackend>();
    std::optional<AppHandle> m_app;
    std::thread m_loop;
};

inline PageAnswer refused(std::string const& command)
{
    return PageAnswer::error("Command " + command + " not allowed by ACL");
}

}
