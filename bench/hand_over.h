#pragma once

// The deep-link hand-over, measured for the start-up benchmark and the
// deep-link benchmark: how long a `vostrel-desktop:` link takes from the
// start of a second launch to the running window starting the navigation
// the link asks for.

#include "tests/standin/standin.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::bench {

struct HandOver {
    // Per round, in milliseconds from just before the second process is
    // started: until the stand-in receives the window's request for the
    // hand-off page with the round's ticket (the navigation's first
    // request, a loopback hop after its start), and until the second
    // process has ended (seen by a blocking wait, to the microsecond).
    std::vector<double> to_navigation;
    std::vector<double> to_exit;
};

// Starts `program` with `environment` (its base URL the stand-in's) and
// waits for it to reach the dashboard; then, `rounds` times, starts
// `program vostrel-desktop://auth?ticket=benchN`, which finds the running
// instance on the session bus, hands the link over and ends, and waits for
// the window to be back on the dashboard before the next round. The logs
// go to `log_dir`. Nothing, with `problem` saying why, when the program
// never got there or a second launch failed.
std::optional<HandOver> measure_hand_over(std::string const& program, std::map<std::string, std::string> const& environment,
    standin::Standin const& standin, std::filesystem::path const& log_dir, int rounds, std::string& problem);

// The yardstick: `gio_program`, a GApplication of GIO alone that takes
// links (bench/startup/gio_hand_over.cpp), started and left running; then
// `rounds` second launches with a link, each timed from its start to its
// end, as `to_exit` above. In milliseconds; nothing, with `problem`, when
// it never ran or a second launch failed.
std::optional<std::vector<double>> measure_gio_hand_over(std::string const& gio_program, std::map<std::string, std::string> const& environment,
    std::filesystem::path const& log_dir, int rounds, std::string& problem);

// Runs `argv` to its end and answers the milliseconds from its start to
// its end (seen by a blocking wait); nothing when it did not end with 0.
std::optional<double> milliseconds_to_end(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment,
    std::filesystem::path const& log);

}
