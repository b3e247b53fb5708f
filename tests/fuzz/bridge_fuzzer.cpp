// libFuzzer target for the bridge's message reader: any bytes, as a page's
// call message, must be read or refused with an "invalid bridge message: "
// error, within the reader's limits; whatever is read must be written and
// read again to the same request; and access resolution for what was read
// must work for a local and a remote page, and for the bytes as a page URL.

#include "config/grant.h"
#include "shell/assets.h"
#include "shell/bridge/message.h"
#include "shell/bridge/modules.h"
#include "shell/bridge/permissions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vostrel::shell::bridge;

[[noreturn]] void fail(char const* what, std::string_view input, std::string_view detail)
{
    std::fprintf(stderr, "%s\n  input: %.*s\n  detail: %.*s\n", what, static_cast<int>(std::min<std::size_t>(input.size(), 2000)), input.data(),
        static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
    std::abort();
}

void resolve_for(std::string_view command, PageOrigin const& origin)
{
    auto name = split_command(command);
    auto admitting = resolve_access(vostrel::config::page_permissions(), name.module, name.command, Caller { "main", "main", origin });
    // Only the launcher page is ever admitted, and only core commands.
    if (!admitting.empty()) {
        if (origin.kind != PageKind::Local)
            fail("a remote page was admitted", command, origin.url);
        auto const* module = find_module(name.module);
        if (!module || !module->core)
            fail("a command outside the core modules was admitted", command, origin.url);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto read = read_page_message(input);
    if (!read.ok()) {
        if (read.error().kind != vostrel::ErrorKind::Json || !read.error().message.starts_with("invalid bridge message: "))
            fail("failure is not a bridge message error", input, read.error().message);
    } else {
        auto const& request = read.value();
        if (request.command.empty() || request.command.size() > max_command_size)
            fail("a command outside its limits was read", input, request.command);
        if (!request.args.is_object())
            fail("arguments that are not an object were read", input, request.args.dump());
        if (request.callback && *request.callback > max_callback)
            fail("a callback number outside its range was read", input, std::to_string(*request.callback));
        nlohmann::json again { { "command", request.command }, { "args", request.args } };
        if (request.callback)
            again["callback"] = *request.callback;
        auto text = again.dump();
        auto reread = read_page_message(text);
        if (!reread.ok())
            fail("a request written again does not read", input, reread.error().message);
        if (reread->command != request.command || reread->args != request.args || reread->callback != request.callback)
            fail("a request written again reads differently", input, text);
        resolve_for(request.command, classify_page(std::string(vostrel::shell::asset_scheme) + "://" + std::string(vostrel::shell::asset_host) + "/index.html"));
        resolve_for(request.command, classify_page("https://app.vostrel.com/dashboard"));
    }
    // The bytes as the page's URL, with a command the launcher page has.
    auto origin = classify_page(input);
    resolve_for("window.title", origin);
    return 0;
}
