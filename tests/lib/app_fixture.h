#pragma once

// A small application on the in-memory backend for the link and navigation
// tests: the deep-link receiver and the opener registered, `PendingLink`
// managed, and a test body run on the main thread from the setup step. The
// body decides when the application ends (`finish_when`).

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/opener.h"
#include "src/lib/pending_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::test {

class AppFixture : public testing::Test {
protected:
    std::shared_ptr<shell::memory::MemoryBackend> backend = std::make_shared<shell::memory::MemoryBackend>();

    // Builds and runs the application; `body` runs on the main thread once
    // the loop is ready, and must end the application (directly, or through
    // `finish_when`).
    void run(std::function<void(shell::AppHandle const&)> body)
    {
        shell::Builder builder(0, nullptr);
        builder.backend(backend)
            .plugin(std::make_unique<shell::plugins::DeepLink>())
            .plugin(std::make_unique<shell::plugins::Opener>());
        builder.manage<PendingLink>();
        builder.setup([body = std::move(body)](shell::AppHandle const& app) -> Result<void> {
            body(app);
            return {};
        });
        auto app = builder.build({});
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(app->run_and_return({}), 0);
    }

    // Lets the loop run (tasks of the runtime hop to it) until `done` holds
    // or five seconds passed, then ends the application.
    void finish_when(shell::AppHandle const& app, std::function<bool()> done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        poll(app, std::move(done), deadline);
    }

    // The requests of one name made of the main window, their arguments.
    std::vector<std::string> arguments_of(std::string_view name) const
    {
        std::vector<std::string> arguments;
        for (auto const& request : backend->requests_named(name))
            arguments.push_back(request.argument);
        return arguments;
    }

private:
    void poll(shell::AppHandle const& app, std::function<bool()> done, std::chrono::steady_clock::time_point deadline)
    {
        if (done() || std::chrono::steady_clock::now() > deadline) {
            app.exit(0);
            return;
        }
        backend->post([this, app, done = std::move(done), deadline]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            poll(app, std::move(done), deadline);
        });
    }
};

}
