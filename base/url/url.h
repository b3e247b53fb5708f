#pragma once

// INTERIM stand-in until the URL Standard parser lands from branch `url`:
// on a merge conflict in base/url/, take the `url` branch's files.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

class URL {
public:
    static Result<URL> parse(std::string_view input, URL const* base = nullptr);

    std::string const& href() const { return m_href; }
    std::string protocol() const { return m_scheme + ":"; }
    std::string_view scheme() const { return m_scheme; }
    std::string username() const { return {}; }
    std::string password() const { return {}; }
    std::string host() const { return m_port ? m_host + ":" + std::to_string(*m_port) : m_host; }
    std::string hostname() const { return m_host; }
    bool has_host() const { return m_has_host; }
    std::string port() const { return m_port ? std::to_string(*m_port) : std::string(); }
    std::optional<std::uint16_t> port_number() const { return m_port; }
    std::optional<std::uint16_t> effective_port() const;
    std::string pathname() const { return m_path; }
    std::string search() const { return m_query && !m_query->empty() ? "?" + *m_query : std::string(); }
    std::string hash() const { return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : std::string(); }
    std::optional<std::string_view> query() const
    {
        if (!m_query)
            return std::nullopt;
        return std::string_view(*m_query);
    }
    std::optional<std::string_view> fragment() const
    {
        if (!m_fragment)
            return std::nullopt;
        return std::string_view(*m_fragment);
    }
    std::string origin() const;
    bool is_special() const;
    bool operator==(URL const& other) const { return m_href == other.m_href; }

private:
    std::string m_href;
    std::string m_scheme;
    std::string m_host;
    bool m_has_host { false };
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

}
