#pragma once

// The dialog facility, plug-in "dialog": native message dialogs.
//
// Its page script (replacing window.alert and window.confirm) is not
// injected: the page-script permissions grant its commands to no page, so
// alert and confirm would do nothing at all. Without it WebKit shows its own
// native dialogs for them.
//
// Still to come with the update flow: a message dialog with a title, a
// message, a kind and two button labels, shown on the main thread, whose
// answer a task of the blocking pool waits for (the update prompt).

#include "base/result.h"
#include "shell/plugin.h"

namespace vostrel::shell::plugins {

class Dialog final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "dialog";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;
};

}
