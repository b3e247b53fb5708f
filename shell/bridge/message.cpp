#include "shell/bridge/message.h"

#include <vector>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

// A member's name for an error text: quoted, and cut short, since it is the
// page's and may be of any length.
std::string shown_name(std::string const& name)
{
    constexpr std::size_t shown = 64;
    if (name.size() <= shown)
        return Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json(name.substr(0, shown)).dump(-1, ' ', false, Json::error_handler_t::replace) + "…";
}

// Builds the value as nlohmann's parser reports it, refusing at once what
// breaks a limit or repeats a member. The parser itself keeps an explicit
// stack (it does not recurse), and so does this builder.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return place(Json(nullptr)); }
    bool boolean(bool value) override { return place(Json(value)); }
    bool number_integer(number_integer_t value) override { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
    bool number_float(number_float_t value, string_t const&) override { return place(Json(value)); }
    bool string(string_t& value) override { return place(Json(std::move(value))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override
    {
        if (m_open.back()->contains(name))
            return fail("duplicate member " + shown_name(name));
        m_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&) override
    {
        if (error.empty())
            error = "not JSON (at byte " + std::to_string(position > 0 ? position - 1 : 0) + ")";
        return false;
    }

private:
    bool fail(std::string text)
    {
        error = std::move(text);
        return false;
    }

    bool count()
    {
        if (++m_values > max_message_values)
            return fail("more than " + std::to_string(max_message_values) + " values");
        return true;
    }

    // Adds a value where the parser is; returns where it went.
    Json* put(Json value)
    {
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        auto& slot = container[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool place(Json value)
    {
        if (!count())
            return false;
        put(std::move(value));
        return true;
    }

    bool open(Json empty)
    {
        if (!count())
            return false;
        if (m_open.size() >= max_message_depth)
            return fail("nested deeper than " + std::to_string(max_message_depth) + " levels");
        // The container's address stays valid while it is open: only its
        // own elements are added while it is the innermost one, and its
        // parent (which holds it) grows only after it is closed.
        m_open.push_back(put(std::move(empty)));
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    std::vector<Json*> m_open;
    std::string m_key;
    std::size_t m_values { 0 };
};

Error invalid(std::string_view what, std::string reason)
{
    return Error { ErrorKind::Json, std::string(what) + ": " + std::move(reason) };
}

}

Result<Json> read_bounded_json(std::string_view text, std::string_view what)
{
    if (text.size() > max_message_size)
        return invalid(what, "larger than " + std::to_string(max_message_size / (1024 * 1024)) + " MiB");
    BoundedBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (std::exception const&) {
        parsed = false;
        if (builder.error.empty())
            builder.error = "not JSON";
    }
    if (!parsed)
        return invalid(what, builder.error.empty() ? "not JSON" : builder.error);
    return std::move(builder.root);
}

Result<PageRequest> read_page_message(std::string_view text)
{
    constexpr std::string_view what = "invalid bridge message";
    auto value = read_bounded_json(text, what);
    if (!value)
        return value.release_error();
    auto& message = value.value();
    if (!message.is_object())
        return invalid(what, "not an object");

    PageRequest request;
    bool has_command = false;
    for (auto& [name, member] : message.items()) {
        if (name == "command") {
            if (!member.is_string())
                return invalid(what, "`command` must be a string");
            auto& command = member.get_ref<std::string&>();
            if (command.empty())
                return invalid(what, "`command` is empty");
            if (command.size() > max_command_size)
                return invalid(what, "`command` is longer than " + std::to_string(max_command_size) + " bytes");
            request.command = std::move(command);
            has_command = true;
        } else if (name == "args") {
            if (member.is_null())
                continue;
            if (!member.is_object())
                return invalid(what, "`args` must be an object");
            request.args = std::move(member);
        } else if (name == "callback") {
            if (!member.is_number_unsigned() && !(member.is_number_integer() && member.get<std::int64_t>() >= 0))
                return invalid(what, "`callback` must be a whole number from 0 to 2^53 - 1");
            auto callback = member.get<std::uint64_t>();
            if (callback > max_callback)
                return invalid(what, "`callback` must be a whole number from 0 to 2^53 - 1");
            request.callback = callback;
        } else {
            return invalid(what, "unknown member " + shown_name(name));
        }
    }
    if (!has_command)
        return invalid(what, "no `command`");
    return request;
}

}
