#pragma once

// The stand-in's pages: plain HTML with a little script that reports what the
// page saw to "/__report" once it has loaded.

#include <string>
#include <string_view>

namespace vostrel::standin {

std::string sign_in_page();
std::string sign_in_error_page(int status);
std::string dashboard_page();
// `mode` is "add", "search" or empty (from "?add=1" and "?search=1").
std::string transactions_page(std::string_view mode);
// `to` is where the hand-off goes once the ticket is taken: a path on this
// origin; anything else goes to the dashboard.
std::string handoff_page(std::string_view ticket, std::string_view to);
std::string not_found_page();
// A page that calls the page bridge and reports the answers (bridge_page.cpp).
std::string bridge_page();

}
