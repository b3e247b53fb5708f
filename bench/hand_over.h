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
    // process has ended.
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

}
