#pragma once

// The pure half of link routing: the pages the program opens by itself, the
// ticket rules, and what a deep link asks for. Safe from any thread; no
// window involved (src/lib/links.h acts on the decisions).

#include "base/url/url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The page table: the base URL's text exactly as configured, followed by a
// fixed path, joined as plain text (no resolution, no normalisation), so a
// base that ends in "/" gives "//".
namespace pages {

std::string dashboard(std::string_view base);
std::string sign_in(std::string_view base);
// `ticket` must be valid (see `valid_ticket`); its characters need no
// escaping, so it stands as it is.
std::string handoff(std::string_view base, std::string_view ticket);
std::string new_entry(std::string_view base);
std::string search(std::string_view base);

}

// The scheme of the program's own links.
inline constexpr std::string_view link_scheme = "vostrel-desktop";
inline constexpr std::size_t max_ticket_length = 4096;

// The value of the first query pair named "ticket", read as form-encoded
// pairs ("+" a space, percent escapes decoded); nothing when there is none.
std::optional<std::string> link_ticket(URL const& link);
// 1 to 4096 bytes, each an ASCII letter or digit, "-", "." or "_".
bool valid_ticket(std::string_view ticket);

// What `handle_link` does with a link once the main window exists.
struct LinkAction {
    enum class Kind {
        ShowWindow,
        GoTo,
    };
    Kind kind { Kind::ShowWindow };
    std::string address; // for GoTo
    bool operator==(LinkAction const&) const = default;
};
// The decision for `link` with the base URL text `base`: the host "return"
// of the program's scheme goes to the dashboard, the host "auth" with a
// valid ticket to the hand-off page; anything else only shows the window.
// Hosts of this scheme are compared as the parser leaves them (it keeps
// their case); the path, other query pairs and the fragment play no part.
LinkAction link_action(URL const& link, std::string_view base);

}
