// INTERIM stand-in until the URL Standard parser lands from branch `url`;
// delete this file when merging it.
#include "base/url/url.h"

#include <algorithm>
#include <cctype>

namespace vostrel {

// nullopt covers `file` as well as unknown schemes, so is_special has to name `file` itself, and
// origin gives "null" for it.
static std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool URL::is_special() const
{
    return default_port(m_scheme).has_value() || m_scheme == "file";
}

std::optional<std::uint16_t> URL::effective_port() const
{
    return m_port ? m_port : default_port(m_scheme);
}

std::string URL::origin() const
{
    if (!default_port(m_scheme))
        return "null";
    return m_scheme + "://" + host();
}

Result<URL> URL::parse(std::string_view input, URL const* base)
{
    URL url;
    auto colon = input.find(':');
    // Once a colon has been found the input is not empty, so the order of these tests is what
    // allows input[0] to be read. The cast keeps bytes above 0x7F from reaching isalpha as
    // negative values, which would be undefined behaviour.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(input[0]))) {
        if (!base)
            return Error { ErrorKind::Url, "invalid URL: relative URL without a base" };
        return Error { ErrorKind::Url, "invalid URL: relative URLs are not supported yet" };
    }
    url.m_scheme = std::string(input.substr(0, colon));
    std::transform(url.m_scheme.begin(), url.m_scheme.end(), url.m_scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    auto rest = input.substr(colon + 1);
    // The fragment is cut off before the query because it may itself hold a '?': in "x:p?a#b?c"
    // the fragment is "b?c" and the query "a".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.m_query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        // With no slash after the authority, substr(npos) would throw, so the empty path is chosen
        // explicitly.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        url.m_has_host = true;
        auto port_colon = authority.rfind(':');
        // An authority with a ']' is not split, as the colons inside a bracketed address do not
        // introduce a port.
        if (port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            auto digits = authority.substr(port_colon + 1);
            authority = authority.substr(0, port_colon);
            if (!digits.empty()) {
                unsigned long value = 0;
                for (char c : digits) {
                    if (!std::isdigit(static_cast<unsigned char>(c)))
                        return Error { ErrorKind::Url, "invalid URL: invalid port" };
                    value = value * 10 + static_cast<unsigned long>(c - '0');
                    // Tested after each digit, so a long run of digits cannot overflow value:
                    // 65535 passes, 65536 fails on its last digit.
                    if (value > 65535)
                        return Error { ErrorKind::Url, "invalid URL: invalid port" };
                }
                // A scheme without a default yields nullopt, which differs from any number, so its
                // port is kept; 443 on https is dropped.
                if (default_port(url.m_scheme) != static_cast<std::uint16_t>(value))
                    url.m_port = static_cast<std::uint16_t>(value);
            }
        }
        url.m_host = std::string(authority);
        if (url.is_special())
            std::transform(url.m_host.begin(), url.m_host.end(), url.m_host.begin(), [](unsigned char c) { return std::tolower(c); });
        if (url.is_special() && url.m_host.empty() && url.m_scheme != "file")
            return Error { ErrorKind::Url, "invalid URL: empty host" };
        if (rest.empty() && url.is_special())
            rest = "/";
    }
    url.m_path = std::string(rest);
    // Built from the normalised parts, not copied from the input. Query and fragment are tested
    // for presence rather than content, so a bare trailing '?' is kept.
    url.m_href = url.m_scheme + ":" + (url.m_has_host ? "//" + url.host() : std::string()) + url.m_path
        + (url.m_query ? "?" + *url.m_query : std::string()) + (url.m_fragment ? "#" + *url.m_fragment : std::string());
    return url;
}

}
