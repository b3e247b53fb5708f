#pragma once

// Grants, and how the program's grants become its page-script permission
// table when the program is built. A grant names the windows and webviews it
// applies in, the page origins it admits (local pages, and remote pages by
// URL pattern) and its permissions (shell/bridge/modules.h names them).
//
// `count_grants` and `resolve_grants` run at compile time: an unknown
// permission, a command a module does not have, or an empty grant stops the
// build. config/grant.cpp holds the program's table.

#include "shell/bridge/modules.h"
#include "shell/bridge/permissions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vostrel::shell::bridge {

struct Grant {
    std::string_view identifier;
    std::span<std::string_view const> windows;
    std::span<std::string_view const> webviews;
    // Whether pages of the local asset origin are admitted.
    bool local { true };
    // URL patterns of the remote pages admitted.
    std::span<std::string_view const> remote_urls;
    std::span<std::string_view const> permissions;
};

struct TableSizes {
    std::size_t allowed_commands { 0 };
    std::size_t allowed_entries { 0 };
    std::size_t denied_commands { 0 };
    std::size_t denied_entries { 0 };
};

template<TableSizes Sizes>
struct ResolvedTable {
    std::array<CommandAcl, Sizes.allowed_commands> allowed {};
    std::array<AclEntry, Sizes.allowed_entries> allowed_entries {};
    std::array<CommandAcl, Sizes.denied_commands> denied {};
    std::array<AclEntry, Sizes.denied_entries> denied_entries {};

    // A view of the table; `this` must outlive it (the program's table is a
    // constant of static storage).
    constexpr PermissionTable view() const
    {
        return PermissionTable { allowed, allowed_entries, denied, denied_entries, {}, {} };
    }
};

namespace detail {

struct Grained {
    Module const* module { nullptr };
    std::string_view command;
    bool deny { false };
};

constexpr bool same_kebab(std::string_view snake, std::string_view kebab)
{
    if (snake.size() != kebab.size())
        return false;
    for (std::size_t i = 0; i < snake.size(); ++i) {
        char expected = snake[i] == '_' ? '-' : snake[i];
        if (kebab[i] != expected)
            return false;
    }
    return true;
}

// Expands one permission identifier into the commands it allows or denies.
// Throwing here is a compile-time error: the grant names a permission that
// does not exist.
constexpr void expand(std::string_view permission, std::vector<Grained>& out)
{
    if (permission == "core:default") {
        for (auto const& module : all_modules) {
            if (module.core) {
                for (auto command : module.default_commands)
                    out.push_back({ &module, command, false });
            }
        }
        return;
    }
    for (auto const& module : all_modules) {
        auto prefix = module.permission_prefix;
        if (!permission.starts_with(prefix) || permission.size() <= prefix.size() || permission[prefix.size()] != ':')
            continue;
        auto rest = permission.substr(prefix.size() + 1);
        if (rest == "default") {
            for (auto command : module.default_commands)
                out.push_back({ &module, command, false });
            return;
        }
        bool deny = rest.starts_with("deny-");
        if (!deny && !rest.starts_with("allow-"))
            throw "a permission is neither a default set nor allow-/deny-<command>";
        auto kebab = rest.substr(deny ? 5 : 6);
        for (auto command : module.commands) {
            if (same_kebab(command, kebab)) {
                out.push_back({ &module, command, deny });
                return;
            }
        }
        throw "a permission names a command its module does not have";
    }
    throw "a permission names no known module";
}

struct Collected {
    struct Command {
        std::string_view module;
        std::string_view command;
        std::vector<AclEntry> entries;
    };
    std::vector<Command> allowed;
    std::vector<Command> denied;
};

constexpr bool same_entry(AclEntry const& a, AclEntry const& b)
{
    return a.windows.data() == b.windows.data() && a.windows.size() == b.windows.size() && a.webviews.data() == b.webviews.data()
        && a.webviews.size() == b.webviews.size() && a.context.local == b.context.local && a.context.remote_url == b.context.remote_url
        && a.scope == b.scope;
}

constexpr void add(std::vector<Collected::Command>& list, std::string_view module, std::string_view command, AclEntry const& entry)
{
    for (auto& existing : list) {
        if (existing.module == module && existing.command == command) {
            for (auto const& present : existing.entries) {
                if (same_entry(present, entry))
                    return;
            }
            existing.entries.push_back(entry);
            return;
        }
    }
    list.push_back({ module, command, { entry } });
}

constexpr Collected collect(std::span<Grant const> grants)
{
    Collected collected;
    for (auto const& grant : grants) {
        if (grant.windows.empty() && grant.webviews.empty())
            throw "a grant applies in no window and no webview";
        if (!grant.local && grant.remote_urls.empty())
            throw "a grant admits no page origin";
        std::vector<Grained> grained;
        for (auto permission : grant.permissions)
            expand(permission, grained);
        std::vector<EntryContext> contexts;
        if (grant.local)
            contexts.push_back({ true, {} });
        for (auto url : grant.remote_urls)
            contexts.push_back({ false, url });
        for (auto const& item : grained) {
            for (auto const& context : contexts) {
                AclEntry entry { grant.windows, grant.webviews, context, std::nullopt };
                add(item.deny ? collected.denied : collected.allowed, item.module->name, item.command, entry);
            }
        }
    }
    auto by_name = [](Collected::Command const& a, Collected::Command const& b) {
        return a.module != b.module ? a.module < b.module : a.command < b.command;
    };
    std::sort(collected.allowed.begin(), collected.allowed.end(), by_name);
    std::sort(collected.denied.begin(), collected.denied.end(), by_name);
    return collected;
}

constexpr std::size_t entry_count(std::vector<Collected::Command> const& list)
{
    std::size_t count = 0;
    for (auto const& command : list)
        count += command.entries.size();
    return count;
}

template<std::size_t Commands, std::size_t Entries>
constexpr void flatten(std::vector<Collected::Command> const& list, std::array<CommandAcl, Commands>& commands, std::array<AclEntry, Entries>& entries)
{
    std::size_t next = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        commands[i] = CommandAcl { list[i].module, list[i].command, static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(list[i].entries.size()) };
        for (auto const& entry : list[i].entries)
            entries[next++] = entry;
    }
}

}

consteval TableSizes count_grants(std::span<Grant const> grants)
{
    auto collected = detail::collect(grants);
    return TableSizes { collected.allowed.size(), detail::entry_count(collected.allowed), collected.denied.size(), detail::entry_count(collected.denied) };
}

template<TableSizes Sizes>
consteval ResolvedTable<Sizes> resolve_grants(std::span<Grant const> grants)
{
    auto collected = detail::collect(grants);
    ResolvedTable<Sizes> table;
    detail::flatten(collected.allowed, table.allowed, table.allowed_entries);
    detail::flatten(collected.denied, table.denied, table.denied_entries);
    return table;
}

}
