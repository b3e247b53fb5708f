#pragma once

// The update task, `check_for_update`: once per launch it asks the download
// server for a newer release, asks the user whether to install it, installs
// it and restarts the program into the new version. It never stops the
// program: whatever goes wrong, it writes one line on standard error and
// ends, and the program runs on.
//
//   1. Create the updater from the updater component's settings (checked at
//      start-up) and the running program. On failure:
//      "updater unavailable: {}"
//   2. Check. On failure: "update check failed: {}". No newer release: end.
//   3. Ask: the update prompt (`update_prompt`), shown on the main thread;
//      the task waits for the answer. "Later", any other way of closing the
//      prompt, or a prompt that cannot be shown: end, writing nothing and
//      recording nothing, so the same release is offered at the next launch.
//   4. Download, verify and install over the install location. On failure:
//      "update failed: {}", and, since the user chose Install and is
//      waiting for the new version, the failure dialog
//      (`update_failure_dialog`), whose OK the task waits for.
//   5. Restart (AppHandle::restart); the task does not go on from here.
//
// Threads: the whole task runs on one thread of the task runtime's pool for
// blocking work: the check, the download and the installation block, and so
// does the wait for the user's answer, while the runtime's workers go on
// answering the webview's requests for embedded assets. It shares nothing
// with the rest of the program but the application handle. If the program
// ends while the task runs, the task is dropped with the process.

#include "base/http/client.h"
#include "shell/app.h"
#include "shell/message_dialog.h"
#include "src/update/install.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The update prompt for the release `version` (a version text without a
// leading "v"): headline "Update Vostrel", body "Vostrel {} is ready.
// Install it now? Vostrel restarts when it's done.", informational, the
// buttons "Install" (the default) and "Later".
shell::MessageDialog update_prompt(std::string_view version);

// The dialog for an installation that failed after the user chose Install:
// headline "Update Vostrel", an error, the reason in words a user reads
// ("Vostrel could not be updated: installing needs administrator rights."
// where pkexec is missing), and one button, "OK".
shell::MessageDialog update_failure_dialog(Error const& failure);

// What the task does around the updater; every member has the program's
// default when left empty. Tests replace them.
struct UpdateTaskHooks {
    // The executable whose directory is the install location: the running
    // one unless set.
    std::optional<std::filesystem::path> executable;
    // Writes one line (without its line feed): to standard error unless set.
    std::function<void(std::string const& line)> write_line;
    // Runs after a successful installation: AppHandle::restart unless set.
    std::function<void()> restart;
    // The administrator step of an installation: pkexec unless set.
    update::ElevationRunner* elevation { nullptr };
    // Adjusts the HTTP client of the check and the download: unless set, it
    // trusts the build's test certificate authority (VOSTREL_TEST_CA_FILE)
    // besides the system store, and a build without one sets no hook.
    http::ClientHook adjust_client;
};

// The setup step's last action: starts `check_for_update` on the runtime's
// pool for blocking work and returns at once, without waiting for it. Only
// the first call of an application starts it. Any thread.
void start_update_check(shell::AppHandle const& app, UpdateTaskHooks hooks = {});

// The task itself. Blocks the calling thread until it ends, or until the
// process restarts; for a thread of the blocking pool, never the main thread.
void check_for_update(shell::AppHandle const& app, UpdateTaskHooks const& hooks = {});

}
