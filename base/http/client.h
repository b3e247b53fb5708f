#pragma once

// A small HTTP client on libcurl, for the updater's requests.
//
// Threads: a Client may be used from any thread, also from several at once;
// each request runs on the calling thread and blocks it until the response
// has been read (or the request failed). libcurl's global state is set up
// once, the first time a client is created.
//
// TLS: certificates and the host names they are issued for are verified
// against the system trust store unless a switch in ClientSettings says
// otherwise. Proxies: `no_proxy` disables every proxy; else `proxy` is used
// for every scheme; else libcurl's discovery from the environment
// (http_proxy, https_proxy, all_proxy, no_proxy) applies.
//
// Errors (ErrorKind::Network unless said otherwise) carry texts that name
// the URL, e.g.
//   "error sending request for url (https://example.com/x): Couldn't connect to server (...)"
//   "error reading response body from url (https://example.com/x): ..."

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(Header const&) const = default;
};
using Headers = std::vector<Header>;

// True when `headers` holds a header of that name (compared ASCII
// case-insensitively).
bool has_header(Headers const& headers, std::string_view name);
// The first value of the header of that name, compared case-insensitively.
std::optional<std::string_view> header_value(Headers const& headers, std::string_view name);

// The standard reason phrase of a status code ("Not Found" for 404), or ""
// for a code that has none.
std::string_view reason_phrase(int status);

// What counts as progress for ClientSettings::stall_timeout: this many
// bytes of the response.
inline constexpr std::size_t stall_bytes = 1024;

// Adjustments a client-adjusting hook may make before a client is built.
// Opaque on purpose: it offers only what tests need (a test certificate
// authority); production code never sets a hook.
class ClientOptions {
public:
    // Trust the certificates in this PEM file instead of the system store.
    void set_ca_file(std::string path) { m_ca_file = std::move(path); }
    std::optional<std::string> const& ca_file() const { return m_ca_file; }

private:
    std::optional<std::string> m_ca_file;
};
using ClientHook = std::function<void(ClientOptions&)>;

struct ClientSettings {
    std::string user_agent;
    // Sent with every request, before the request's own headers.
    Headers headers;
    // Limit for the whole request, body included; none when empty.
    std::optional<std::chrono::milliseconds> timeout;
    // Limit for a request that makes no progress: when less than
    // `stall_bytes` of the response arrive within this long (connecting and
    // waiting for the answer included), the request fails with
    // "error sending request for url ({}): no progress for 60 seconds (less
    // than 1 KiB arrived)", or "error reading response body from url ({}):
    // ..." once the body has begun. None when empty.
    std::optional<std::chrono::milliseconds> stall_timeout;
    bool no_proxy { false };
    std::optional<std::string> proxy;
    // Both off by default; each turns off one TLS check.
    bool accept_invalid_certificates { false };
    bool accept_invalid_hostnames { false };
    // Runs once in Client::create, after the settings above are applied.
    ClientHook adjust;
};

// What is known of a response once its status line and headers are in.
struct ResponseHead {
    int status { 0 };
    Headers headers;
    // The URL that answered, after any redirects.
    std::string url;

    bool is_success() const { return status >= 200 && status <= 299; }
    // The code and its standard reason phrase: "404 Not Found".
    std::string status_text() const;
};

struct Response {
    ResponseHead head;
    std::string body;
};

struct RequestOptions {
    // Added after the client's headers.
    Headers headers;
    // A body longer than this fails the request with
    // "response body from url ({}) is larger than {} bytes". Without a
    // limit the whole body is read into memory.
    std::optional<std::size_t> body_limit;
};

// Receives a streamed response. `on_head` runs once, when the final
// response's status line and headers are in (not for redirects or 1xx
// answers); `on_data` runs for each chunk of the body. An error returned by
// either stops the transfer, and the request fails with exactly that error.
struct ResponseSink {
    std::function<Result<void>(ResponseHead const&)> on_head;
    std::function<Result<void>(std::string_view chunk)> on_data;
};

class Client {
public:
    // Fails (ErrorKind::Config) when the proxy URL is not usable, with a
    // text that names it.
    static Result<Client> create(ClientSettings settings);

    // GET `url`, reading the whole body. Redirects are followed (at most 10,
    // http and https only); a request to an https URL follows only https
    // redirects, and a redirect to clear text fails it with
    // "error sending request for url ({}): redirected to {}, which leaves https".
    Result<Response> get(std::string const& url, RequestOptions const& options = {}) const;

    // GET `url`, streaming the body to `sink`. Returns the final response's
    // head on success.
    Result<ResponseHead> get(std::string const& url, RequestOptions const& options, ResponseSink const& sink) const;

    ClientSettings const& settings() const { return m_settings; }

private:
    explicit Client(ClientSettings settings, ClientOptions options);

    ClientSettings m_settings;
    ClientOptions m_options;
};

}
