#include "src/lib/link_rules.h"

#include "base/url/form_urlencoded.h"

#include <algorithm>

namespace vostrel {

namespace pages {

std::string dashboard(std::string_view base)
{
    return std::string(base) + "/dashboard";
}

std::string sign_in(std::string_view base)
{
    return std::string(base) + "/sign-in";
}

std::string handoff(std::string_view base, std::string_view ticket)
{
    return std::string(base) + "/app/handoff?ticket=" + std::string(ticket) + "&to=%2F";
}

std::string new_entry(std::string_view base)
{
    return std::string(base) + "/transactions?add=1";
}

std::string search(std::string_view base)
{
    return std::string(base) + "/transactions?search=1";
}

}

std::optional<std::string> link_ticket(URL const& link)
{
    auto query = link.query();
    if (!query)
        return std::nullopt;
    for (auto& pair : parse_form_urlencoded(*query)) {
        if (pair.name == "ticket")
            return std::move(pair.value);
    }
    return std::nullopt;
}

bool valid_ticket(std::string_view ticket)
{
    if (ticket.empty() || ticket.size() > max_ticket_length)
        return false;
    return std::all_of(ticket.begin(), ticket.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

LinkAction link_action(URL const& link, std::string_view base)
{
    LinkAction show { LinkAction::Kind::ShowWindow, {} };
    // The parser gives schemes in lower case; hosts of this (non-special)
    // scheme keep their case and are compared as they stand.
    if (link.scheme() != link_scheme || !link.has_host())
        return show;
    auto host = link.hostname();
    if (host == "return")
        return { LinkAction::Kind::GoTo, pages::dashboard(base) };
    if (host == "auth") {
        auto ticket = link_ticket(link);
        if (ticket && valid_ticket(*ticket))
            return { LinkAction::Kind::GoTo, pages::handoff(base, *ticket) };
    }
    return show;
}

}
