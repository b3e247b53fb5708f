#include "src/lib/offline_page.h"

namespace vostrel {

std::string encode_query_value(std::string_view text)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

std::optional<shell::AssetPath> offline_page(URL const& failed, shell::LoadFailure failure, URL const& base)
{
    if (failure != shell::LoadFailure::Network || failed.origin() != base.origin())
        return std::nullopt;
    return shell::AssetPath { "index.html?retry=" + encode_query_value(failed.href()) };
}

shell::LoadFailedHook load_failed_hook(URL base)
{
    return [base = std::move(base)](URL const& failed, shell::LoadFailure failure) { return offline_page(failed, failure, base); };
}

}
