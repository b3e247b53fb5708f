#pragma once

// A URL as a web browser engine reads it: the WHATWG URL Standard's basic
// URL parser (https://url.whatwg.org/#concept-basic-url-parser), its
// serialiser and the getters of its URL class.
//
// A URL value is immutable once parsed and safe to share and read from any
// thread. Parsing never throws: any byte string gives either a URL or an
// Error of kind ErrorKind::Url whose message reads "invalid URL: <reason>".
//
// Input is read as UTF-8; a byte sequence that is not UTF-8 is read as
// U+FFFD, as a browser decodes bytes, so every href is valid UTF-8 and
// parsing an href again gives the same href.
//
// Hosts: domains are lower-cased and, when they hold non-ASCII code points,
// mapped to their ASCII form by UTS #46 through ICU, as WebKit maps them
// (see host.h); IPv4 addresses are read
// in every number form a browser accepts; IPv6 addresses are written in
// their compressed form in brackets; hosts of non-special schemes are opaque
// and keep their case.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

class URL {
public:
    // Parses `input`, resolved against `base` when one is given (a base is
    // itself a parsed URL). Never throws; no byte string crashes or hangs it;
    // the time taken grows linearly with the input's length.
    static Result<URL> parse(std::string_view input, URL const* base = nullptr);

    // The serialised URL.
    std::string const& href() const { return m_href; }
    // The scheme followed by ":", e.g. "https:".
    std::string protocol() const;
    // The scheme in lower case, without ":", e.g. "https".
    std::string_view scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
    std::string username() const { return m_username; }
    std::string password() const { return m_password; }
    // The serialised host followed by ":" and the port when there is one;
    // "" when the host is null.
    std::string host() const;
    // The serialised host, "" when null; IPv6 addresses in brackets.
    std::string hostname() const { return m_host.value_or(std::string()); }
    // Whether the host is not null. An empty host counts as a host, as in
    // "file:///x"; "vostrel-desktop:return" has none.
    bool has_host() const { return m_host.has_value(); }
    // "" or the port's digits.
    std::string port() const;
    // The explicit port; a scheme's default port is dropped when parsed, so
    // "https://a.example:443/" has none.
    std::optional<std::uint16_t> port_number() const { return m_port; }
    // The explicit port, else the default port of a special scheme (http 80,
    // https 443, ws 80, wss 443, ftp 21), else nullopt.
    std::optional<std::uint16_t> effective_port() const;
    // The serialised path: "/"-joined segments, or the opaque path as it is.
    std::string pathname() const { return m_path; }
    // "?" and the query, or "" when the query is null or empty.
    std::string search() const;
    // "#" and the fragment, or "" when the fragment is null or empty.
    std::string hash() const;
    // The query without "?"; nullopt when null ("https://a/?" has "").
    std::optional<std::string_view> query() const;
    // The fragment without "#"; nullopt when null.
    std::optional<std::string_view> fragment() const;
    // The serialised origin, "https://a.example" or "null" for an opaque one.
    std::string origin() const;
    // Whether the scheme is one of ftp, file, http, https, ws, wss.
    bool is_special() const;
    // Whether the path is opaque ("mailto:x", "vostrel-desktop:return").
    bool has_opaque_path() const { return m_opaque_path; }

    bool operator==(URL const& other) const { return m_href == other.m_href; }

private:
    friend class URLParser;
    URL() = default;

    std::string m_href;
    std::size_t m_scheme_end { 0 };
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    bool m_opaque_path { false };
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

}
