#include "shell/bridge/permissions.h"

#include "base/url/url.h"
#include "shell/assets.h"

#include <algorithm>

namespace vostrel::shell::bridge {

namespace {

std::span<AclEntry const> entries_for(std::span<CommandAcl const> commands, std::span<AclEntry const> entries, std::string_view module, std::string_view command)
{
    auto before = [](CommandAcl const& acl, std::pair<std::string_view, std::string_view> key) {
        return acl.module != key.first ? acl.module < key.first : acl.command < key.second;
    };
    auto found = std::lower_bound(commands.begin(), commands.end(), std::pair { module, command }, before);
    if (found == commands.end() || found->module != module || found->command != command)
        return {};
    // A table whose counts point past its entries is a build fault; it
    // admits nothing rather than read outside the list.
    if (found->first > entries.size() || found->count > entries.size() - found->first)
        return {};
    return entries.subspan(found->first, found->count);
}

bool any_matches(std::span<std::string_view const> patterns, std::string_view label)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view pattern) { return matches_pattern(pattern, label); });
}

}

PageOrigin classify_page(std::string_view url)
{
    auto parsed = URL::parse(url);
    // The scheme and host exactly: the asset scheme answers any host, and a
    // page loaded under another host of it is not the program's own.
    if (parsed.ok() && parsed->scheme() == asset_scheme && parsed->has_host() && parsed->hostname() == asset_host)
        return PageOrigin { PageKind::Local, std::string(url) };
    return PageOrigin { PageKind::Remote, std::string(url) };
}

std::span<AclEntry const> PermissionTable::allowed_for(std::string_view module, std::string_view command) const
{
    return entries_for(allowed, allowed_entries, module, command);
}

std::span<AclEntry const> PermissionTable::denied_for(std::string_view module, std::string_view command) const
{
    return entries_for(denied, denied_entries, module, command);
}

bool context_matches(EntryContext const& context, PageOrigin const& origin)
{
    if (context.local)
        return origin.kind == PageKind::Local;
    return origin.kind == PageKind::Remote && matches_pattern(context.remote_url, origin.url);
}

std::vector<AclEntry const*> resolve_access(PermissionTable const& table, std::string_view module, std::string_view command, Caller const& caller)
{
    // 1. A matching denial wins over any allowance.
    for (auto const& entry : table.denied_for(module, command)) {
        if (context_matches(entry.context, caller.origin))
            return {};
    }
    // 2. The allowances for this page, in this window or this webview.
    std::vector<AclEntry const*> admitting;
    for (auto const& entry : table.allowed_for(module, command)) {
        if (!context_matches(entry.context, caller.origin))
            continue;
        if (any_matches(entry.windows, caller.window) || any_matches(entry.webviews, caller.webview))
            admitting.push_back(&entry);
    }
    // 3. Nothing left refuses the call.
    return admitting;
}

std::string not_allowed_message(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

}
