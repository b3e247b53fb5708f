#include "src/lib/run.h"

#include "shell/plugins/deep_link.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/page_zoom.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_state.h"
#include "src/lib/generated_context.h"
#include "src/lib/pending_link.h"

#include <cstdlib>
#include <exception>
#include <pthread.h>

namespace vostrel {

RunOptions default_run_options(int argc, char** argv)
{
    RunOptions options;
    options.argc = argc;
    options.argv = argv;
    options.make_context = generated_context;
    options.steps = default_setup_steps();
    return options;
}

void run(int argc, char** argv)
{
    run_with(default_run_options(argc, argv));
    // run_with ends the process itself with AtExit::EndProcess.
    std::abort();
}

namespace {

struct ContextJob {
    std::function<Result<shell::Context>()> const* make;
    std::optional<shell::Context> context;
};

void* build_context(void* argument)
{
    auto& job = *static_cast<ContextJob*>(argument);
    std::string failure;
    try {
        auto context = (*job.make)();
        if (context) {
            job.context = context.release_value();
            return nullptr;
        }
        failure = context.error().message;
    } catch (std::exception const& exception) {
        failure = exception.what();
    } catch (...) {
        failure = "unknown exception";
    }
    shell::fatal("the generated context failed during creation: " + failure);
}

}

shell::Context build_context_on_worker(std::function<Result<shell::Context>()> const& make)
{
    ContextJob job { &make, std::nullopt };
    pthread_attr_t attributes;
    pthread_t worker;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, context_worker_stack_size) == 0
            && pthread_create(&worker, &attributes, build_context, &job) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started)
        shell::fatal("unable to create thread with 8MiB stack");
    if (pthread_join(worker, nullptr) != 0 || !job.context)
        shell::fatal("the generated context failed during creation: its thread did not finish");
    return std::move(*job.context);
}

int run_with(RunOptions options)
{
    // 1.
    shell::Builder builder(options.argc, options.argv);
    if (options.prepare_builder)
        options.prepare_builder(builder);

    // 2. The plug-in components, in this order, with their defaults; the
    // shell hands each its settings from the generated context. The page
    // zoom comes last: nothing else depends on it.
    builder.plugin(std::make_unique<shell::plugins::DeepLink>())
        .plugin(std::make_unique<shell::plugins::Opener>())
        .plugin(std::make_unique<shell::plugins::WindowState>())
        .plugin(std::make_unique<shell::plugins::Dialog>())
        .plugin(std::make_unique<shell::plugins::Updater>())
        .plugin(std::make_unique<shell::plugins::PageZoom>());

    // 3. and 4.
    builder.manage<PendingLink>();
    builder.setup([steps = std::move(options.steps)](shell::AppHandle const& app) { return setup(app, steps); });

    // 5. Nothing else runs meanwhile.
    auto context = build_context_on_worker(options.make_context);

    // 6.
    auto app = builder.build(std::move(context));
    if (!app)
        shell::fatal("error while running Vostrel: " + app.error().message);

    // 7. The program has nothing to do on the loop's run events.
    auto ignore = [](shell::AppHandle const&, shell::RunEvent) { };
    if (options.at_exit == AtExit::ReturnStatus)
        return app->run_and_return(ignore);
    app->run(ignore);
}

}
