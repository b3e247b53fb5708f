#pragma once

// Start-up: `run` assembles the application from the shell and its plug-in
// components, builds the generated context on a worker thread, lets the
// shell build the application and runs its event loop. It does not return;
// the process ends from inside the shell's exit path with the status that
// was requested there. On the main thread, in this order:
//   1. create the application builder with the shell's defaults
//   2. register the deep-link receiver, the opener, the window-state
//      component, the dialog facility, the updater and the page zoom, with
//      their defaults
//   3. register `PendingLink`, empty
//   4. register the setup step (src/lib/setup.h)
//   5. build the generated context on a thread of its own with an 8 MiB
//      stack, and wait for it
//   6. let the shell build the application: its event loop, then the
//      plug-ins initialised in registration order
//   7. run the event loop, with a run-event handler that does nothing
//
// Fatal start-up errors write one line on standard error and end the
// process with status 101:
//   "unable to create thread with 8MiB stack"
//   "the generated context failed during creation: {}"
//   "error while running Vostrel: {}"
//   "Failed to setup app: error encountered during setup hook: {}"
//   "VOSTREL_APP_URL is a URL"

#include "base/result.h"
#include "shell/app.h"
#include "shell/context.h"
#include "src/lib/setup.h"

#include <functional>

namespace vostrel {

// The stack size of the context worker: 8 MiB.
inline constexpr std::size_t context_worker_stack_size = 8 * 1024 * 1024;

enum class AtExit {
    // The process ends with the requested status (or starts again).
    EndProcess,
    // `run_with` returns the requested status instead; for tests.
    ReturnStatus,
};

struct RunOptions {
    // The argument vector: for the backend (display options, launch links)
    // and for a restart.
    int argc { 0 };
    char** argv { nullptr };
    // Runs on the context worker.
    std::function<Result<shell::Context>()> make_context;
    SetupSteps steps;
    // Called on the fresh builder before anything is registered; tests give
    // it an in-memory backend here.
    std::function<void(shell::Builder&)> prepare_builder;
    AtExit at_exit { AtExit::EndProcess };
};

// The program's own options: the generated context and the setup steps.
RunOptions default_run_options(int argc, char** argv);

[[noreturn]] void run(int argc, char** argv);
int run_with(RunOptions options);

// Start-up step 5: runs `make` on a new thread with an 8 MiB stack and waits
// for it. Ends the program with a fatal error when the thread cannot be
// started or `make` fails.
shell::Context build_context_on_worker(std::function<Result<shell::Context>()> const& make);

}
