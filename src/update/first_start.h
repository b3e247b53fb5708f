#pragma once

// The first start of a newly installed version, and the undoing of one that
// cannot start.
//
// An installation by the update task keeps the bundle it replaced beside the
// new one, under its previous-version name ("vostrel-desktop (previous
// version)"). The old program then ends, leaving a watcher behind: the
// update helper of the previous bundle (vostrel-update-helper watch ...),
// which loads no window system. The watcher waits until the old program has
// ended, starts the new version, and waits for it to prove itself: its setup
// steps have run and its main window is shown, which the new program says by
// removing the pending record that the watcher wrote
// ($XDG_STATE_HOME/com.vostrel.desktop/update-pending). If the new version
// ends first, or has not proved itself within 60 seconds, the watcher puts
// the previous bundle back (through pkexec and the previous bundle's helper
// where the user may not change the install location's directory), records
// the version in the list of versions that failed here
// ($XDG_STATE_HOME/com.vostrel.desktop/failed-versions, one a line), writes
//   "update failed: Vostrel {new} did not start; Vostrel {old} was put back"
// and starts the previous version in its place. The updater then treats a
// manifest for a version on that list as no update.
//
// After a successful start the new program removes the previous bundle where
// the user may; in a directory only root may change it stays until the next
// update replaces it.

#include "base/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::update {

// How long a new version has to prove itself.
inline constexpr std::chrono::seconds first_start_limit { 60 };

// $XDG_STATE_HOME/com.vostrel.desktop, or ~/.local/state/com.vostrel.desktop.
std::filesystem::path update_state_directory();

// The versions that failed to start on this machine.
std::vector<std::string> failed_versions(std::filesystem::path const& state_directory);
bool has_failed_here(std::filesystem::path const& state_directory, std::string const& version);
Result<void> add_failed_version(std::filesystem::path const& state_directory, std::string const& version);

// Where the bundle replaced by an update waits: beside the install location,
// under its previous-version name.
std::filesystem::path previous_bundle_path(std::filesystem::path const& install_location);

// Called by the new program once its setup steps have run and its main
// window is shown: when the pending record names `version` at
// `install_location`, removes it (which tells the watcher) and then the
// previous bundle, where the user may. Nothing otherwise. Any thread.
void confirm_first_start(std::filesystem::path const& state_directory, std::string const& version,
    std::filesystem::path const& install_location);

// What the watcher needs: the bundle, the two versions, the state directory
// and the command that starts the program (its path first).
struct FirstStartWatch {
    std::filesystem::path install_location;
    std::string previous_version;
    std::string new_version;
    std::filesystem::path state_directory;
    std::vector<std::string> command;
    std::chrono::milliseconds limit { first_start_limit };
};

// The watcher's command line after the helper's name.
std::vector<std::string> watch_arguments(FirstStartWatch const& watch);

// Starts the watcher: `helper` (the previous bundle's update helper) with
// watch_arguments, its standard input the read end of a pipe whose write end
// this process keeps (close-on-exec) until it ends, so that the watcher
// knows when it has. Fails with the operating system's text.
Result<void> start_first_start_watcher(std::filesystem::path const& helper, FirstStartWatch const& watch);

// The helper's `watch` and `undo` subcommands (argv after the subcommand);
// exit statuses as update_helper_main's. `watch` execs the previous version
// when it put it back, so it returns only when it did not.
int run_first_start_watch(std::vector<std::string> const& arguments);
// As root through pkexec, from the previous bundle's helper: swaps the
// previous bundle back in and removes the version that failed.
int run_put_previous_back(std::filesystem::path const& helper_directory);

}
