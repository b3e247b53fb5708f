// vostrel-tool url INPUT [BASE] [--query]
//
// Parses INPUT (against BASE when given) as the program's URL parser reads
// it and prints the parts as one JSON object; with --query it adds the
// query read as form-encoded pairs. Exit status 0, or 1 with the failure
// text on standard error.

#include "tools/vostrel-tool/command.h"

#include "base/url/form_urlencoded.h"
#include "base/url/url.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage_error()
{
    std::fputs("usage: vostrel-tool url INPUT [BASE] [--query]\n", stderr);
    return 2;
}

int run_url(std::span<char const* const> arguments)
{
    std::vector<std::string_view> positional;
    bool with_query = false;
    for (std::string_view argument : arguments) {
        if (argument == "--query")
            with_query = true;
        else
            positional.push_back(argument);
    }
    if (positional.empty() || positional.size() > 2)
        return usage_error();

    std::optional<vostrel::URL> base;
    if (positional.size() == 2) {
        auto parsed_base = vostrel::URL::parse(positional[1]);
        if (!parsed_base) {
            std::fprintf(stderr, "%s\n", parsed_base.error().message.c_str());
            return 1;
        }
        base = parsed_base.release_value();
    }
    auto url = vostrel::URL::parse(positional[0], base ? &*base : nullptr);
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().message.c_str());
        return 1;
    }

    nlohmann::ordered_json output;
    output["href"] = url->href();
    output["protocol"] = url->protocol();
    output["username"] = url->username();
    output["password"] = url->password();
    output["host"] = url->host();
    output["hostname"] = url->hostname();
    output["port"] = url->port();
    output["pathname"] = url->pathname();
    output["search"] = url->search();
    output["hash"] = url->hash();
    output["origin"] = url->origin();
    if (with_query) {
        auto pairs = nlohmann::ordered_json::array();
        for (auto const& pair : vostrel::parse_form_urlencoded(url->query().value_or("")))
            pairs.push_back({ pair.name, pair.value });
        output["query"] = std::move(pairs);
    }
    // Every part is valid UTF-8 (the parser reads other bytes as U+FFFD), so
    // dump() cannot throw here.
    std::puts(output.dump().c_str());
    return 0;
}

vostrel::tool::Registration registration { { "url", "url INPUT [BASE] [--query]", run_url } };

}
