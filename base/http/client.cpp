#include "base/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace vostrel::http {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// curl_global_init is not thread-safe and must run before any other libcurl
// call; every client creation passes through here first.
void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_https(std::string_view url)
{
    return url.size() >= 6 && equals_ignoring_ascii_case(url.substr(0, 6), "https:");
}

constexpr std::array<std::string_view, 6> proxy_schemes { "http", "https", "socks4", "socks4a", "socks5", "socks5h" };

Result<void> check_proxy_url(std::string const& proxy)
{
    auto fail = [&](std::string_view reason) {
        return Error { ErrorKind::Config, "builder error: invalid proxy URL (" + proxy + "): " + std::string(reason) };
    };
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return fail("out of memory");
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
        return fail("no scheme");
    std::string scheme_text = scheme;
    curl_free(scheme);
    if (std::find(proxy_schemes.begin(), proxy_schemes.end(), scheme_text) == proxy_schemes.end())
        return fail("unsupported proxy scheme \"" + scheme_text + "\"");
    return {};
}

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
    CURL* handle { nullptr };
    ResponseSink const* sink { nullptr };
    bool follow_redirects { true };

    // The header block being read; a redirect or 1xx answer starts another.
    int status { 0 };
    Headers headers;
    bool head_delivered { false };
    std::optional<Error> sink_error;

    ResponseHead head;

    // The stall limit: when the current window began and how many body
    // bytes had arrived by then. Each further `stall_bytes` start a new
    // window; a window that lasts the whole limit ends the transfer.
    std::optional<std::chrono::milliseconds> stall_timeout;
    std::chrono::steady_clock::time_point window_start { std::chrono::steady_clock::now() };
    curl_off_t window_bytes { 0 };
    bool stalled { false };

    Result<void> deliver_head()
    {
        head_delivered = true;
        head.status = status;
        head.headers = std::move(headers);
        char* effective = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            head.url = effective;
        if (sink->on_head)
            return sink->on_head(head);
        return {};
    }
};

int parse_status_line(std::string_view line)
{
    // "HTTP/1.1 200 OK", "HTTP/2 204"
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    auto code = line.substr(space + 1, 3);
    int status = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (error != std::errc {} || end != code.data() + code.size())
        return 0;
    return status;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.head_delivered)
        return length; // trailers
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.status = parse_status_line(trim(line));
        transfer.headers.clear();
        return length;
    }
    line = trim(line);
    if (!line.empty()) {
        if (auto colon = line.find(':'); colon != std::string_view::npos)
            transfer.headers.push_back({ std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))) });
        return length;
    }
    // The blank line that ends a header block. Interim answers and the
    // redirects libcurl is about to follow are not the response.
    bool interim = transfer.status >= 100 && transfer.status <= 199;
    bool redirect = transfer.follow_redirects && transfer.status >= 300 && transfer.status <= 399
        && has_header(transfer.headers, "Location");
    if (interim || redirect || transfer.status == 0)
        return length;
    if (auto result = transfer.deliver_head(); !result.ok()) {
        transfer.sink_error = result.release_error();
        return 0;
    }
    return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer.head_delivered) {
        if (auto result = transfer.deliver_head(); !result.ok()) {
            transfer.sink_error = result.release_error();
            return 0;
        }
    }
    if (!transfer.sink->on_data)
        return length;
    if (auto result = transfer.sink->on_data(std::string_view(data, length)); !result.ok()) {
        transfer.sink_error = result.release_error();
        return 0;
    }
    return length;
}

// libcurl calls this often while data flows and about once a second while
// nothing does, from the start of the connection on.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.stall_timeout)
        return 0;
    auto now = std::chrono::steady_clock::now();
    if (downloaded - transfer.window_bytes >= static_cast<curl_off_t>(stall_bytes)) {
        transfer.window_start = now;
        transfer.window_bytes = downloaded;
        return 0;
    }
    if (now - transfer.window_start >= *transfer.stall_timeout) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

// "60 seconds", "1 second", "1500 milliseconds".
std::string describe_duration(std::chrono::milliseconds duration)
{
    auto count = duration.count();
    if (count % 1000 == 0)
        return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
    return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
}

std::string header_line(Header const& header)
{
    // libcurl sends "Name;" as a header with an empty value; "Name:" would
    // remove the header instead.
    if (header.value.empty())
        return header.name + ";";
    return header.name + ": " + header.value;
}

}

bool has_header(Headers const& headers, std::string_view name)
{
    return header_value(headers, name).has_value();
}

std::optional<std::string_view> header_value(Headers const& headers, std::string_view name)
{
    for (auto const& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

std::string ResponseHead::status_text() const
{
    auto phrase = reason_phrase(status);
    if (phrase.empty())
        return std::to_string(status);
    return std::to_string(status) + " " + std::string(phrase);
}

Client::Client(ClientSettings settings, ClientOptions options)
    : m_settings(std::move(settings))
    , m_options(std::move(options))
{
}

Result<Client> Client::create(ClientSettings settings)
{
    ensure_curl_initialised();
    if (!settings.no_proxy && settings.proxy) {
        if (auto checked = check_proxy_url(*settings.proxy); !checked.ok())
            return checked.release_error();
    }
    ClientOptions options;
    if (settings.adjust)
        settings.adjust(options);
    return Client(std::move(settings), std::move(options));
}

Result<Response> Client::get(std::string const& url, RequestOptions const& options) const
{
    Response response;
    ResponseSink sink;
    sink.on_data = [&](std::string_view chunk) -> Result<void> {
        if (options.body_limit && chunk.size() > *options.body_limit - response.body.size()) {
            return Error { ErrorKind::Network,
                "response body from url (" + url + ") is larger than " + std::to_string(*options.body_limit) + " bytes" };
        }
        response.body.append(chunk);
        return {};
    };
    auto head = get(url, options, sink);
    if (!head.ok())
        return head.release_error();
    response.head = head.release_value();
    return response;
}

Result<ResponseHead> Client::get(std::string const& url, RequestOptions const& options, ResponseSink const& sink) const
{
    auto sending_error = [&](std::string_view reason) {
        return Error { ErrorKind::Network, "error sending request for url (" + url + "): " + std::string(reason) };
    };

    EasyHandle handle(curl_easy_init());
    if (!handle)
        return sending_error("could not create a libcurl handle");
    CURL* curl = handle.get();

    HeaderList header_list;
    auto append_header = [&](Header const& header) {
        auto line = header_line(header);
        auto* appended = curl_slist_append(header_list.get(), line.c_str());
        if (!appended)
            return false;
        (void)header_list.release();
        header_list.reset(appended);
        return true;
    };
    for (auto const* headers : { &m_settings.headers, &options.headers }) {
        for (auto const& header : *headers) {
            if (!append_header(header))
                return sending_error("out of memory");
        }
    }

    Transfer transfer;
    transfer.handle = curl;
    transfer.sink = &sink;

    std::array<char, CURL_ERROR_SIZE> error_buffer {};
    // NOSIGNAL: libcurl must not use signals (alarm-based DNS timeouts) in a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request made over TLS stays on TLS: an endpoint that must be https
    // would otherwise be read in clear text after one redirect.
    bool const over_tls = is_https(url);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, over_tls ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
    if (header_list)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    if (m_settings.timeout)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.timeout->count()));
    if (m_settings.stall_timeout) {
        // The progress callback watches the whole transfer; the connect
        // timeout covers a connection that libcurl reports no progress for.
        transfer.stall_timeout = m_settings.stall_timeout;
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.stall_timeout->count()));
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    if (m_settings.no_proxy) {
        // An empty proxy string turns off every proxy, the environment's too.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else if (m_settings.proxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxy->c_str());
        // The configured proxy serves every host: the environment's no_proxy
        // list must not exempt any.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_settings.accept_invalid_certificates ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_settings.accept_invalid_hostnames ? 0L : 2L);
    if (m_options.ca_file())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.ca_file()->c_str());

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (transfer.sink_error)
        return std::move(*transfer.sink_error);
    bool stalled = transfer.stalled;
    if (!stalled && code == CURLE_OPERATION_TIMEDOUT && m_settings.stall_timeout) {
        // libcurl's own part of the stall limit is the connect timeout: it
        // ends only a request that was not sent yet, and only when it is
        // shorter than the whole-request timeout, which libcurl applies to
        // connecting too.
        curl_off_t sent_after = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &sent_after);
        stalled = sent_after == 0 && (!m_settings.timeout || *m_settings.stall_timeout < *m_settings.timeout);
    }
    if (stalled) {
        std::string reason = "no progress for " + describe_duration(*m_settings.stall_timeout) + " (less than "
            + std::to_string(stall_bytes / 1024) + " KiB arrived)";
        if (transfer.head_delivered)
            return Error { ErrorKind::Network, "error reading response body from url (" + url + "): " + reason };
        return sending_error(reason);
    }
    if (code != CURLE_OK) {
        if (code == CURLE_UNSUPPORTED_PROTOCOL && over_tls && !transfer.head_delivered) {
            // The URL libcurl was sent on to and refused to ask.
            char* refused = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &refused) == CURLE_OK && refused && !is_https(refused))
                return sending_error("redirected to " + std::string(refused) + ", which leaves https");
        }
        std::string reason = curl_easy_strerror(code);
        std::string detail = error_buffer.data();
        if (!detail.empty() && detail != reason)
            reason += " (" + detail + ")";
        if (transfer.head_delivered)
            return Error { ErrorKind::Network, "error reading response body from url (" + url + "): " + reason };
        return sending_error(reason);
    }

    if (!transfer.head_delivered) {
        // Only when no header block ended the transfer; take what libcurl knows.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.status = static_cast<int>(status);
        if (auto delivered = transfer.deliver_head(); !delivered.ok())
            return delivered.release_error();
    }
    return std::move(transfer.head);
}

}
