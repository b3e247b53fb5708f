#include "shell/bridge/commands.h"

#include "shell/core/app_core.h"

#include <array>
#include <limits>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

char const* type_name(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a value";
    }
}

// A number that is a whole number, as a 64-bit integer; nothing otherwise.
std::optional<std::int64_t> whole_number(Json const& value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Pages send numbers as doubles; 3.0 is 3.
        if (number >= -9007199254740991.0 && number <= 9007199254740991.0 && number == static_cast<double>(static_cast<std::int64_t>(number)))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}

PageAnswer to_page_answer(Answer const& answer)
{
    if (!answer.ok())
        return PageAnswer::error(answer.error().message);
    return PageAnswer::value(answer.value().dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::span<CommandHandler const> handlers_of(std::string_view module)
{
    struct Entry {
        std::string_view module;
        std::span<CommandHandler const> (*handlers)();
    };
    static constexpr std::array<Entry, 9> core {
        Entry { "app", app_handlers },
        Entry { "event", event_handlers },
        Entry { "image", image_handlers },
        Entry { "menu", menu_handlers },
        Entry { "path", path_handlers },
        Entry { "resources", resources_handlers },
        Entry { "tray", tray_handlers },
        Entry { "webview", webview_handlers },
        Entry { "window", window_handlers },
    };
    for (auto const& entry : core) {
        if (entry.module == module)
            return entry.handlers();
    }
    return plugin_handlers(module);
}

Error command_error(std::string text)
{
    return Error { ErrorKind::Shell, std::move(text) };
}

Json const& Args::value(std::string_view name) const
{
    static Json const null_value;
    auto found = m_call.args.find(name);
    return found == m_call.args.end() ? null_value : *found;
}

Error Args::invalid(std::string_view text) const
{
    return Error { ErrorKind::Shell, "invalid args for `" + m_call.command + "`: " + std::string(text) };
}

Error Args::wrong(std::string_view name, std::string_view expected) const
{
    auto const& found = value(name);
    if (found.is_null())
        return invalid("`" + std::string(name) + "` is missing");
    return invalid("`" + std::string(name) + "` must be " + std::string(expected) + ", not " + type_name(found));
}

Result<std::string> Args::string(std::string_view name) const
{
    auto const& found = value(name);
    if (!found.is_string())
        return wrong(name, "a string");
    return found.get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view name) const
{
    if (value(name).is_null())
        return std::optional<std::string> {};
    VOSTREL_BRIDGE_TRY(text, string(name));
    return std::optional<std::string>(std::move(text));
}

Result<std::string> Args::text(std::string_view name, std::size_t max_size) const
{
    VOSTREL_BRIDGE_TRY(found, string(name));
    if (found.size() > max_size)
        return invalid("`" + std::string(name) + "` must be at most " + std::to_string(max_size) + " bytes long");
    if (found.find('\0') != std::string::npos)
        return invalid("`" + std::string(name) + "` must not hold NUL characters");
    return found;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view name, std::size_t max_size) const
{
    if (value(name).is_null())
        return std::optional<std::string> {};
    VOSTREL_BRIDGE_TRY(found, text(name, max_size));
    return std::optional<std::string>(std::move(found));
}

Result<bool> Args::boolean(std::string_view name) const
{
    auto const& found = value(name);
    if (!found.is_boolean())
        return wrong(name, "a boolean");
    return found.get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view name) const
{
    if (value(name).is_null())
        return std::optional<bool> {};
    VOSTREL_BRIDGE_TRY(found, boolean(name));
    return std::optional<bool>(found);
}

bool Args::has(std::string_view name) const
{
    return m_call.args.contains(name);
}

Result<void> Args::only(std::initializer_list<std::string_view> names) const
{
    for (auto const& [name, ignored] : m_call.args.items()) {
        bool known = false;
        for (auto allowed : names)
            known = known || allowed == name;
        if (!known) {
            // The page's name, cut short: it may be of any length.
            constexpr std::size_t shown = 64;
            auto text = name.size() <= shown ? name : name.substr(0, shown) + "…";
            return invalid("unknown member `" + text + "`");
        }
    }
    return {};
}

Result<std::int64_t> Args::integer(std::string_view name, std::int64_t min, std::int64_t max) const
{
    auto const& found = value(name);
    auto number = whole_number(found);
    if (!number)
        return wrong(name, "a whole number");
    if (*number < min || *number > max)
        return invalid("`" + std::string(name) + "` must be from " + std::to_string(min) + " to " + std::to_string(max));
    return *number;
}

Result<std::optional<std::int64_t>> Args::optional_integer(std::string_view name, std::int64_t min, std::int64_t max) const
{
    if (value(name).is_null())
        return std::optional<std::int64_t> {};
    VOSTREL_BRIDGE_TRY(number, integer(name, min, max));
    return std::optional<std::int64_t>(number);
}

Result<std::vector<std::string>> Args::strings(std::string_view name) const
{
    auto const& found = value(name);
    if (!found.is_array())
        return wrong(name, "an array of strings");
    std::vector<std::string> texts;
    texts.reserve(found.size());
    for (auto const& item : found) {
        if (!item.is_string())
            return invalid("`" + std::string(name) + "` must hold only strings");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view name) const
{
    auto const& found = value(name);
    if (!found.is_array())
        return wrong(name, "an array of bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(found.size());
    for (auto const& item : found) {
        auto number = whole_number(item);
        if (!number || *number < 0 || *number > 255)
            return invalid("`" + std::string(name) + "` must hold only whole numbers from 0 to 255");
        bytes.push_back(static_cast<std::uint8_t>(*number));
    }
    return bytes;
}

Result<std::string> window_argument(Invocation const& call, Args const& args)
{
    VOSTREL_BRIDGE_TRY(label, args.optional_string("label"));
    std::string target = label.value_or(call.window);
    if (!call.core.find_window(target))
        return command_error("no window with the label `" + target + "`");
    return target;
}

Result<WindowSnapshot> snapshot_of(Invocation const& call, std::string const& label)
{
    return call.core.with_window<WindowSnapshot>(label, [](BackendWindow& window) { return window.snapshot(); });
}

Json position_json(PhysicalPosition position)
{
    return Json { { "x", position.x }, { "y", position.y } };
}

Json size_json(PhysicalSize size)
{
    return Json { { "width", size.width }, { "height", size.height } };
}

Json monitor_json(Monitor const& monitor)
{
    return Json {
        { "position", position_json(monitor.position) },
        { "size", size_json(monitor.size) },
        { "scale_factor", monitor.scale_factor },
    };
}

bool is_valid_event_name(std::string_view name)
{
    if (name.empty() || name.size() > 256)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

}
