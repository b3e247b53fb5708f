#pragma once

// The commands behind the bridge, one file per module
// (shell/bridge/<module>_commands.cpp), each with a table of its command
// handlers. A handler runs only after the call was admitted; it reads its
// arguments with `Args`, which answers every missing or ill-typed one with
// "invalid args for `<command>`: ...", and answers the page through the
// reply, at once or (for work on the task runtime) later. Main thread.

#include "base/result.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/window_snapshot.h"
#include "shell/geometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell::bridge {

using Answer = Result<nlohmann::json>;
using Handler = void (*)(Invocation const&, PageReply const&);

struct CommandHandler {
    std::string_view command;
    Handler run;
};

// The page answer for a command's result.
PageAnswer to_page_answer(Answer const&);

// A handler for a command that answers at once.
template<Answer (*Run)(Invocation const&)>
void answer_now(Invocation const& call, PageReply const& reply)
{
    reply.answer(to_page_answer(Run(call)));
}

// The handlers of one module, or empty for a module without any.
std::span<CommandHandler const> handlers_of(std::string_view module);

std::span<CommandHandler const> app_handlers();
std::span<CommandHandler const> event_handlers();
std::span<CommandHandler const> image_handlers();
std::span<CommandHandler const> menu_handlers();
std::span<CommandHandler const> path_handlers();
std::span<CommandHandler const> resources_handlers();
std::span<CommandHandler const> tray_handlers();
std::span<CommandHandler const> webview_handlers();
std::span<CommandHandler const> window_handlers();
std::span<CommandHandler const> plugin_handlers(std::string_view module);

// The arguments of one call.
class Args {
public:
    explicit Args(Invocation const& call)
        : m_call(call)
    {
    }

    Result<std::string> string(std::string_view name) const;
    Result<std::optional<std::string>> optional_string(std::string_view name) const;
    // A string of at most `max_size` bytes without NUL characters: a text
    // the program shows or keeps (a label, a tooltip, an identifier).
    Result<std::string> text(std::string_view name, std::size_t max_size) const;
    Result<std::optional<std::string>> optional_text(std::string_view name, std::size_t max_size) const;
    Result<bool> boolean(std::string_view name) const;
    Result<std::optional<bool>> optional_boolean(std::string_view name) const;
    Result<std::int64_t> integer(std::string_view name, std::int64_t min, std::int64_t max) const;
    Result<std::optional<std::int64_t>> optional_integer(std::string_view name, std::int64_t min, std::int64_t max) const;
    Result<std::vector<std::string>> strings(std::string_view name) const;
    // An array of numbers from 0 to 255.
    Result<std::vector<std::uint8_t>> bytes(std::string_view name) const;
    // Any JSON value, null when absent.
    nlohmann::json const& value(std::string_view name) const;
    bool has(std::string_view name) const;
    // Fails on a member of another name: "unknown member `name`".
    Result<void> only(std::initializer_list<std::string_view> names) const;

    // "invalid args for `<command>`: <text>"
    Error invalid(std::string_view text) const;

private:
    Error wrong(std::string_view name, std::string_view expected) const;
    Invocation const& m_call;
};

// A command's failure, with the text the page's promise fails with; it
// says what went wrong in the page's terms.
Error command_error(std::string text);

// The window a call is about: its "label" argument, or the calling window.
Result<std::string> window_argument(Invocation const&, Args const&);
Result<WindowSnapshot> snapshot_of(Invocation const&, std::string const& label);

nlohmann::json position_json(PhysicalPosition);
nlohmann::json size_json(PhysicalSize);
nlohmann::json monitor_json(Monitor const&);

// Event names: 1 to 256 characters of letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view);

}

// Unwraps a Result into `name`, or returns its error.
#define VOSTREL_BRIDGE_TRY(name, expression)        \
    auto name##_result = (expression);              \
    if (!name##_result.ok())                        \
        return name##_result.release_error();       \
    auto name = name##_result.release_value()
