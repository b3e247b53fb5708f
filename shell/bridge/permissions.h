#pragma once

// The page-script permission table and access resolution: which native
// commands a page may call, judged from the calling window's label, the
// calling webview's label and the calling page's origin.
//
// The table is resolved from the program's grant when the program is built
// (shell/bridge/grant.h, config/grant.h) and lives in constant data; it never
// changes while the program runs. Everything here is thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell::bridge {

// Where a calling page comes from.
enum class PageKind : std::uint8_t {
    // Served from the local asset origin (the program's own pages).
    Local,
    // Anything else: the hosted application, other sites, about:blank, ...
    Remote,
};

struct PageOrigin {
    PageKind kind { PageKind::Remote };
    // The page's full URL, as the web process read it.
    std::string url;
};

// A page is local when its URL has exactly the scheme and host of the local
// asset origin (shell/assets.h); every other page, and every text that is not
// a URL, is remote.
PageOrigin classify_page(std::string_view url);

// The page-origin context an entry admits: local pages, or remote pages
// whose URL matches `remote_url` (a pattern, see `matches_pattern`).
struct EntryContext {
    bool local { true };
    std::string_view remote_url;
};

// One entry of the table: the window and webview label patterns it admits
// in, the page-origin context and an optional scope (an index into the
// command scopes).
struct AclEntry {
    std::span<std::string_view const> windows;
    std::span<std::string_view const> webviews;
    EntryContext context;
    std::optional<std::uint32_t> scope;
};

// A command ("window" and "title" for `window.title`) and its entries:
// `count` entries from `first` in the entry list beside it.
struct CommandAcl {
    std::string_view module;
    std::string_view command;
    std::uint32_t first { 0 };
    std::uint32_t count { 0 };
};

// A scope: values a command may act on, and values it may not. No grant of
// the program has one; the type exists so that the table has its full shape.
struct Scope {
    std::span<std::string_view const> allow;
    std::span<std::string_view const> deny;
};

// Both command lists are sorted by module, then command.
struct PermissionTable {
    std::span<CommandAcl const> allowed;
    std::span<AclEntry const> allowed_entries;
    std::span<CommandAcl const> denied;
    std::span<AclEntry const> denied_entries;
    std::span<Scope const> command_scopes;
    std::span<Scope const> global_scopes;

    // The entries of a command in one of the lists; empty when it has none.
    std::span<AclEntry const> allowed_for(std::string_view module, std::string_view command) const;
    std::span<AclEntry const> denied_for(std::string_view module, std::string_view command) const;
};

// A label or URL pattern: `*` stands for any run of characters (also none);
// every other character stands for itself. The whole text must match.
constexpr bool matches_pattern(std::string_view pattern, std::string_view text)
{
    // Greedy matching with one backtracking point: linear in practice and
    // never recursive, whatever the page's URL holds.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Whether an entry's context admits a page: a local entry a local page; a
// remote entry a remote page whose URL matches its pattern.
bool context_matches(EntryContext const&, PageOrigin const&);

// The caller of a command.
struct Caller {
    std::string_view window;
    std::string_view webview;
    PageOrigin const& origin;
};

// Resolves access for one call, in three steps:
//   1. a denied entry of the command whose context matches the page
//      refuses the call;
//   2. otherwise the allowed entries of the command whose context matches
//      the page and whose window patterns match the calling window's label,
//      or whose webview patterns match the calling webview's label, admit
//      it;
//   3. otherwise the call is refused.
// Returns the admitting entries; empty means refused.
std::vector<AclEntry const*> resolve_access(PermissionTable const&, std::string_view module, std::string_view command, Caller const&);

// The text a refused call is answered with; `command` as the page named it.
std::string not_allowed_message(std::string_view command);

}
