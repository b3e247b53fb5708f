#pragma once

// The desktop notification service of the end-to-end tests
// (vostrel-notification-recorder, tests/e2e/notification_recorder.cpp) on
// the test's own session bus: started, awaited until it owns
// org.freedesktop.Notifications, its record read, and a notification
// clicked as a user would click it.

#include "tests/e2e/harness.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::e2e {

class NotificationService {
public:
    // Starts the service, recording into `record` (emptied first), its
    // output going to `log`; ended by its id with the object.
    NotificationService(std::filesystem::path record, std::filesystem::path log);

    // Whether it owns the name on the session bus within `timeout`; if not,
    // `problem` says why.
    bool wait_until_ready(std::string& problem, std::chrono::milliseconds timeout = 10s) const;

    // Every line of its record so far (notifications, closings, clicks).
    std::vector<nlohmann::json> records() const;
    // The notifications it was given so far, oldest first.
    std::vector<nlohmann::json> notifications() const;
    // Those, once there are `count` of them or `timeout` passed.
    std::vector<nlohmann::json> wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

    // A user's click on the newest notification: "default" for the
    // notification itself, or a button's action key. False (and why in
    // `problem`) if it has no such action.
    bool click(std::string const& action, std::string& problem) const;

    int pid() const { return m_process.pid(); }
    std::string log_text() const { return m_process.log_text(); }

private:
    std::filesystem::path m_record;
    Process m_process;
};

// The action key of `notification`'s button labelled `label`.
std::optional<std::string> button_action(nlohmann::json const& notification, std::string const& label);

}
