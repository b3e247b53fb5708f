#include "src/lib/update_task.h"

#include "base/version/semver.h"
#include "config/config.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/updater.h"
#include "src/update/administrator.h"
#include "src/update/download.h"
#include "src/update/first_start.h"
#include "src/update/updater.h"

#include <unistd.h>

#include <cstdio>

namespace vostrel {

namespace {

void write_to_standard_error(std::string const& line)
{
    // One write for the whole line, so that another thread's output cannot
    // land inside it.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The build's test certificate authority, if it names one. The file is added
// to what libcurl trusts: its certificate directory (the system store,
// /etc/ssl/certs on Debian) stays in use beside it.
http::ClientHook test_authority_hook()
{
    if (config::update_test_ca_file.empty())
        return {};
    return [file = std::string(config::update_test_ca_file)](http::ClientOptions& options) { options.set_ca_file(file); };
}

// The updater settings from the updater component, which checked them when
// the application was built.
Result<update::UpdaterSettings> settings_from_component(shell::AppHandle const& app, UpdateTaskHooks const& hooks)
{
    auto* component = app.plugin<shell::plugins::Updater>();
    if (!component)
        return Error { ErrorKind::Config, "the updater component is not registered" };
    auto const& config = component->config();
    update::UpdaterSettings settings;
    settings.endpoints = config.endpoints;
    settings.public_key = config.public_key;
    settings.windows_install_mode = config.windows_install_mode;
    settings.insecure_transport = config.insecure_transport;
    settings.require_signed_version = config.require_signed_version;
    settings.allow_downgrades = config.allow_downgrades;
    settings.transfer.accept_invalid_certificates = config.accept_invalid_certificates;
    settings.transfer.accept_invalid_hostnames = config.accept_invalid_hostnames;
    settings.transfer.adjust_client = hooks.adjust_client ? hooks.adjust_client : test_authority_hook();
    return settings;
}

Result<update::Updater> create_updater(shell::AppHandle const& app, UpdateTaskHooks const& hooks)
{
    auto settings = settings_from_component(app, hooks);
    if (!settings)
        return settings.release_error();
    auto const& version_text = app.package_info().version;
    auto version = SemVer::parse(version_text);
    if (!version)
        return Error { ErrorKind::Config, "invalid version `" + version_text + "`: " + version.error().message };
    if (hooks.executable)
        return update::Updater::create(settings.release_value(), version.release_value(), *hooks.executable);
    return update::Updater::create_for_running_program(settings.release_value(), version.release_value());
}

// The new version is started by a watcher that the previous bundle's update
// helper runs once this program has ended, so that a version that cannot
// start is undone (src/update/first_start.h). Without a helper there (a
// bundle from before it had one), or when the watcher cannot start, the
// shell's own restart.
void restart_under_watch(shell::AppHandle const& app, update::UpdateRecord const& record, std::filesystem::path const& state_directory)
{
    auto previous = update::previous_bundle_path(record.install_location);
    auto helper = previous / update::update_helper_name;
    auto command = app.relaunch_command();
    if (!command.empty() && !command.front().empty() && ::access(helper.c_str(), X_OK) == 0) {
        update::FirstStartWatch watch {
            .install_location = record.install_location,
            .previous_version = record.current_version,
            .new_version = record.version,
            .state_directory = state_directory,
            .command = command,
        };
        if (update::start_first_start_watcher(helper, watch).ok()) {
            app.exit(0);
            return;
        }
    }
    app.restart();
}

}

shell::MessageDialog update_prompt(std::string_view version)
{
    return shell::MessageDialog {
        .title = "Update Vostrel",
        .message = "Vostrel " + std::string(version) + " is ready. Install it now? Vostrel restarts when it's done.",
        .kind = shell::MessageKind::Info,
        .accept_label = "Install",
        .decline_label = "Later",
    };
}

shell::MessageDialog update_failure_dialog(Error const& failure)
{
    std::string reason;
    auto const& text = failure.message;
    constexpr std::string_view left_at = "which was left at ";
    switch (failure.kind) {
    case ErrorKind::Elevation:
        reason = "installing needs administrator rights.";
        break;
    case ErrorKind::Network:
    case ErrorKind::Download:
        reason = "the update could not be downloaded (" + text + ").";
        break;
    case ErrorKind::Signature:
        reason = "the downloaded update did not pass its signature check, so it was not installed.";
        break;
    case ErrorKind::Unpack:
        reason = "the downloaded update is damaged, so it was not installed.";
        break;
    default:
        if (auto at = text.find(left_at); at != std::string::npos)
            reason = "the new version could not be put in place, and the previous version was left at " + text.substr(at + left_at.size()) + ".";
        else if (text == "Failed to move the new app into place")
            reason = "the administrator's permission was not given.";
        else
            reason = "the new version could not be put in place (" + text + ").";
        break;
    }
    return shell::MessageDialog {
        .title = "Update Vostrel",
        .message = "Vostrel could not be updated: " + reason,
        .kind = shell::MessageKind::Error,
        .accept_label = "OK",
        .decline_label = "",
    };
}

void start_update_check(shell::AppHandle const& app, UpdateTaskHooks hooks)
{
    auto* component = app.plugin<shell::plugins::Updater>();
    if (component && !component->claim_update_task())
        return;
    // Nothing waits for the task: its future is let go at once.
    (void)app.spawn_blocking([app, hooks = std::move(hooks)] { check_for_update(app, hooks); });
}

void check_for_update(shell::AppHandle const& app, UpdateTaskHooks const& hooks)
{
    auto const& write_line = hooks.write_line ? hooks.write_line : write_to_standard_error;

    // A version just installed proves itself here, whatever becomes of the
    // check: its setup steps have run and its main window is shown. The
    // watcher the previous version left behind then lets it be, and the
    // previous bundle goes.
    auto state_directory = update::update_state_directory();
    auto executable = hooks.executable ? Result<std::filesystem::path>(*hooks.executable) : update::running_executable_path();
    if (executable) {
        if (auto location = update::install_location_for(*executable))
            update::confirm_first_start(state_directory, app.package_info().version, *location);
    }

    // 1.
    auto updater = create_updater(app, hooks);
    if (!updater) {
        write_line("updater unavailable: " + updater.error().message);
        return;
    }

    // 2.
    auto found = updater->check();
    if (!found) {
        write_line("update check failed: " + found.error().message);
        return;
    }
    if (!found->has_value())
        return;
    auto record = std::move(**found);
    // A version that could not start here is no update for this machine.
    if (update::has_failed_here(state_directory, record.version))
        return;

    // 3. The record's version text carries no "v": it was written back from
    // the parsed version.
    auto* dialogs = app.plugin<shell::plugins::Dialog>();
    if (!dialogs)
        return;
    auto accepted = dialogs->ask(app, update_prompt(record.version));
    if (!accepted || !*accepted)
        return;

    // 4.
    auto installed = update::download_and_install(record, hooks.elevation ? *hooks.elevation : update::pkexec_runner());
    if (!installed) {
        write_line("update failed: " + installed.error().message);
        // The user is waiting for the new version: say why it is not coming
        // where the user looks. Whatever the answer, the task ends.
        (void)dialogs->ask(app, update_failure_dialog(installed.error()));
        return;
    }

    // 5.
    if (hooks.restart) {
        hooks.restart();
        return;
    }
    restart_under_watch(app, record, state_directory);
}

}
