#include "base/url/url.h"

#include "base/url/host.h"
#include "base/url/percent_encoding.h"
#include "base/url/unicode.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace vostrel {

namespace {

using url_detail::url_error;

constexpr int eof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char to_ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(static_cast<unsigned char>(a[i])) != to_ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// https://url.whatwg.org/#special-scheme
std::optional<std::uint16_t> special_default_port(std::string_view scheme, bool& is_special)
{
    is_special = true;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    if (scheme == "file")
        return std::nullopt;
    is_special = false;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme)
{
    bool special = false;
    (void)special_default_port(scheme, special);
    return special;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    bool special = false;
    return special_default_port(scheme, special);
}

// https://url.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

// "A string starts with a Windows drive letter if all of the following are
// true: its length is greater than or equal to 2; its first two code points
// are a Windows drive letter; its length is 2 or its third code point is
// U+002F (/), U+005C (\), U+003F (?), or U+0023 (#)."
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// https://url.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// https://url.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") || equals_ignoring_ascii_case(segment, "%2e.")
        || equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_c0_control_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// The input as the state machine reads it: well-formed UTF-8, "leading and
// trailing C0 control or space" removed, then "all ASCII tab or newline"
// removed. A view of `input` itself when nothing needs changing (the common
// case), else of `storage`.
std::string_view prepare_input(std::string_view input, std::string& storage)
{
    if (!url_detail::is_valid_utf8(input)) {
        storage = url_detail::sanitize_utf8(input);
        input = storage;
    }
    while (!input.empty() && is_c0_control_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back()))
        input.remove_suffix(1);
    if (std::none_of(input.begin(), input.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }))
        return input;
    std::string output;
    output.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            output += c;
    }
    storage = std::move(output);
    return storage;
}

// A set of ASCII bytes that end a run of code points in some state.
class Stops {
public:
    constexpr explicit Stops(std::string_view bytes)
    {
        for (char c : bytes)
            m_bits[static_cast<unsigned char>(c) >> 6] |= std::uint64_t(1) << (static_cast<unsigned char>(c) & 63);
    }
    constexpr bool contains(unsigned char byte) const { return (m_bits[byte >> 6] >> (byte & 63)) & 1; }

private:
    std::uint64_t m_bits[4] {};
};

constexpr Stops authority_stops { "@/?#" };
constexpr Stops special_authority_stops { "@/?#\\" };
constexpr Stops host_stops { ":/?#[]" };
constexpr Stops special_host_stops { ":/?#\\[]" };
constexpr Stops path_stops { "/?#" };
constexpr Stops special_path_stops { "/\\?#" };
constexpr Stops opaque_path_stops { "?# " };
constexpr Stops query_stops { "#" };
constexpr Stops no_stops { "" };

// The end of the run of bytes from `from` on that are none of `stops` (the
// size of `text` when the run reaches its end).
std::size_t run_end(std::string_view text, std::size_t from, Stops const& stops)
{
    while (from < text.size() && !stops.contains(static_cast<unsigned char>(text[from])))
        ++from;
    return from;
}

// The URL record while it is built. The path is a list of segments unless
// it is opaque.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    bool opaque_path { false };
    std::string opaque_path_text;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Kept with the scheme: the state machine asks for every code point.
    bool special { false };

    void set_scheme(std::string value)
    {
        scheme = std::move(value);
        special = is_special_scheme(scheme);
    }
    bool is_special() const { return special; }
    bool includes_credentials() const { return !username.empty() || !password.empty(); }

    // https://url.whatwg.org/#shorten-a-urls-path
    void shorten_path()
    {
        // "3. If url's scheme is "file", path's size is 1, and path[0] is a
        // normalized Windows drive letter, then return."
        if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
            return;
        // "4. Remove path's last item, if any."
        if (!path.empty())
            path.pop_back();
    }
};

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}

// Runs the basic URL parser without a state override (the URL Standard's
// setters are not needed here) and builds the URL value.
class URLParser {
public:
    static Result<URL> parse(std::string_view raw_input, URL const* base);

private:
    static Result<URL> parse_against(std::string_view raw_input, Record const* base);
    static Record record_of(URL const& url);
    static URL build(Record&& record);
};

Record URLParser::record_of(URL const& url)
{
    Record record;
    record.set_scheme(std::string(url.scheme()));
    record.username = url.m_username;
    record.password = url.m_password;
    record.host = url.m_host;
    record.port = url.m_port;
    record.opaque_path = url.m_opaque_path;
    if (url.m_opaque_path) {
        record.opaque_path_text = url.m_path;
    } else if (!url.m_path.empty()) {
        // The serialised path is "/" followed by the segments joined with
        // "/"; no segment holds a "/", so splitting it back is exact.
        std::string_view rest = std::string_view(url.m_path).substr(1);
        for (;;) {
            std::size_t slash = rest.find('/');
            record.path.emplace_back(rest.substr(0, slash));
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
    }
    record.query = url.m_query;
    record.fragment = url.m_fragment;
    return record;
}

// https://url.whatwg.org/#concept-url-serializer
URL URLParser::build(Record&& record)
{
    URL url;
    std::string& output = url.m_href;
    std::string& path = url.m_path;
    if (record.opaque_path) {
        path = std::move(record.opaque_path_text);
    } else {
        std::size_t path_size = record.path.size();
        for (auto const& segment : record.path)
            path_size += segment.size();
        path.reserve(path_size);
        for (auto const& segment : record.path) {
            path += '/';
            path += segment;
        }
    }
    // One allocation for the href: its size, with room for a port.
    output.reserve(record.scheme.size() + 3 + record.username.size() + record.password.size() + 2
        + (record.host ? record.host->size() : 0) + 6 + 2 + path.size() + (record.query ? record.query->size() + 1 : 0)
        + (record.fragment ? record.fragment->size() + 1 : 0));
    // "1. Let output be url's scheme and U+003A (:) concatenated."
    output.append(record.scheme);
    url.m_scheme_end = output.size();
    output += ':';
    // "2. If url's host is non-null:"
    if (record.host) {
        output += "//";
        if (record.includes_credentials()) {
            output += record.username;
            if (!record.password.empty()) {
                output += ':';
                output += record.password;
            }
            output += '@';
        }
        output += *record.host;
        if (record.port) {
            output += ':';
            output += std::to_string(*record.port);
        }
    }
    if (!record.opaque_path) {
        // "3. If url's host is null, url does not have an opaque path, url's
        // path's size is greater than 1, and url's path[0] is the empty
        // string, then append U+002F (/) followed by U+002E (.) to output."
        if (!record.host && record.path.size() > 1 && record.path[0].empty())
            output += "/.";
    }
    output += path;
    if (record.query) {
        output += '?';
        output += *record.query;
    }
    if (record.fragment) {
        output += '#';
        output += *record.fragment;
    }
    url.m_username = std::move(record.username);
    url.m_password = std::move(record.password);
    url.m_host = std::move(record.host);
    url.m_port = record.port;
    url.m_opaque_path = record.opaque_path;
    url.m_query = std::move(record.query);
    url.m_fragment = std::move(record.fragment);
    return url;
}

// https://url.whatwg.org/#concept-basic-url-parser
Result<URL> URLParser::parse(std::string_view raw_input, URL const* base_url)
{
    if (!base_url)
        return parse_against(raw_input, nullptr);
    Record const base = record_of(*base_url);
    return parse_against(raw_input, &base);
}

Result<URL> URLParser::parse_against(std::string_view raw_input, Record const* base)
{
    Record url;
    // "1. ... Remove any leading and trailing C0 control or space from input.
    // 2. ... Remove all ASCII tab or newline from input."
    std::string storage;
    std::string_view const input = prepare_input(raw_input, storage);
    auto const size = static_cast<std::ptrdiff_t>(input.size());

    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    std::ptrdiff_t pointer = 0;

    auto char_at = [&](std::ptrdiff_t at) -> int {
        return at >= 0 && at < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(at)]) : eof;
    };
    // "remaining" is the code points after the one pointer points to.
    auto remaining = [&]() {
        return input.substr(static_cast<std::size_t>(std::min(pointer + 1, size)));
    };
    auto remaining_starts_with = [&](std::string_view prefix) { return remaining().starts_with(prefix); };
    auto from_pointer = [&]() {
        return input.substr(static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(pointer, 0, size)));
    };
    // Where the states below take a run of code points that all go the same
    // way at once: `pointer` is at the run's first byte (not at the end);
    // the run reaches up to the first of `stops` or the end of the input,
    // and `pointer` is left at its last byte, so that the loop's step goes
    // on with the byte after it.
    auto take_run = [&](Stops const& stops) {
        auto const start = static_cast<std::size_t>(pointer);
        auto const end = run_end(input, start, stops);
        pointer = static_cast<std::ptrdiff_t>(end) - 1;
        return input.substr(start, end - start);
    };

    // "Keep running the following state machine by switching on state. If
    // after a run pointer points to the EOF code point, go to the next step.
    // Otherwise, increase pointer by 1 and continue with the state machine."
    for (;; ++pointer) {
        int const c = char_at(pointer);
        switch (state) {
        case State::SchemeStart:
            // "1. If c is an ASCII alpha, append c, lowercased, to buffer, and
            // set state to scheme state."
            if (is_ascii_alpha(c)) {
                buffer += to_ascii_lower(c);
                state = State::Scheme;
            } else {
                // "2. Otherwise, if state override is not given, set state to
                // no scheme state and decrease pointer by 1."
                state = State::NoScheme;
                --pointer;
            }
            break;

        case State::Scheme:
            // "1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or
            // U+002E (.), append c, lowercased, to buffer."
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                // So the whole run of such code points at once.
                auto end = static_cast<std::size_t>(pointer) + 1;
                while (end < input.size()) {
                    int const next = static_cast<unsigned char>(input[end]);
                    if (!is_ascii_alphanumeric(next) && next != '+' && next != '-' && next != '.')
                        break;
                    ++end;
                }
                auto const start = buffer.size();
                buffer.append(input.substr(static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer)));
                std::transform(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start),
                    [](char byte) { return to_ascii_lower(static_cast<unsigned char>(byte)); });
                pointer = static_cast<std::ptrdiff_t>(end) - 1;
            } else if (c == ':') {
                // "2. Otherwise, if c is U+003A (:), then: ... Set url's
                // scheme to buffer. ... Set buffer to the empty string."
                url.set_scheme(std::move(buffer));
                buffer.clear();
                if (url.scheme == "file") {
                    // "If url's scheme is "file", then: if remaining does not
                    // start with "//", special-scheme-missing-following-solidus
                    // validation error; set state to file state."
                    state = State::File;
                } else if (url.is_special() && base && base->scheme == url.scheme) {
                    // "Otherwise, if url is special, base is non-null, and
                    // base's scheme is url's scheme: ... set state to special
                    // relative or authority state."
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.is_special()) {
                    // "Otherwise, if url is special, set state to special
                    // authority slashes state."
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with("/")) {
                    // "Otherwise, if remaining starts with an U+002F (/), set
                    // state to path or authority state and increase pointer by 1."
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    // "Otherwise, set url's path to the empty string and set
                    // state to opaque path state."
                    url.opaque_path = true;
                    url.opaque_path_text.clear();
                    state = State::OpaquePath;
                }
            } else {
                // "3. Otherwise, if state override is not given, set buffer to
                // the empty string, state to no scheme state, and start over
                // (from the first code point in input)."
                buffer.clear();
                state = State::NoScheme;
                pointer = -1;
            }
            break;

        case State::NoScheme:
            // "1. If base is null, or base has an opaque path and c is not
            // U+0023 (#), missing-scheme-non-relative-URL validation error,
            // return failure."
            if (!base || (base->opaque_path && c != '#'))
                return url_error("relative URL without a base");
            if (base->opaque_path && c == '#') {
                // "2. Otherwise, if base has an opaque path and c is U+0023
                // (#), set url's scheme to base's scheme, url's path to base's
                // path, url's query to base's query, url's fragment to the
                // empty string, and set state to fragment state."
                url.set_scheme(base->scheme);
                url.opaque_path = true;
                url.opaque_path_text = base->opaque_path_text;
                url.query = base->query;
                url.fragment = std::string();
                state = State::Fragment;
            } else if (base->scheme != "file") {
                // "3. Otherwise, if base's scheme is not "file", set state to
                // relative state and decrease pointer by 1."
                state = State::Relative;
                --pointer;
            } else {
                // "4. Otherwise, set state to file state and decrease pointer by 1."
                state = State::File;
                --pointer;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            // "1. If c is U+002F (/) and remaining starts with U+002F (/), then
            // set state to special authority ignore slashes state and increase
            // pointer by 1. 2. Otherwise, ... set state to relative state and
            // decrease pointer by 1."
            if (c == '/' && remaining_starts_with("/")) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;

        case State::PathOrAuthority:
            // "1. If c is U+002F (/), then set state to authority state.
            // 2. Otherwise, set state to path state, and decrease pointer by 1."
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::Relative:
            // "2. Set url's scheme to base's scheme."
            url.set_scheme(base->scheme);
            if (c == '/') {
                // "3. If c is U+002F (/), then set state to relative slash state."
                state = State::RelativeSlash;
            } else if (url.is_special() && c == '\\') {
                // "4. Otherwise, if url is special and c is U+005C (\),
                // invalid-reverse-solidus validation error, set state to
                // relative slash state."
                state = State::RelativeSlash;
            } else {
                // "5. Otherwise: set url's username to base's username, url's
                // password to base's password, url's host to base's host, url's
                // port to base's port, url's path to a clone of base's path,
                // and url's query to base's query."
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    // "If c is U+003F (?), then set url's query to the empty
                    // string, and state to query state."
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    // "Otherwise, if c is U+0023 (#), set url's fragment to
                    // the empty string and state to fragment state."
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    // "Otherwise, if c is not the EOF code point: set url's
                    // query to null; shorten url's path; set state to path
                    // state and decrease pointer by 1."
                    url.query.reset();
                    url.shorten_path();
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        case State::RelativeSlash:
            if (url.is_special() && (c == '/' || c == '\\')) {
                // "1. If url is special and c is U+002F (/) or U+005C (\),
                // then: ... set state to special authority ignore slashes state."
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                // "2. Otherwise, if c is U+002F (/), then set state to authority state."
                state = State::Authority;
            } else {
                // "3. Otherwise, set url's username to base's username, url's
                // password to base's password, url's host to base's host,
                // url's port to base's port, state to path state, and then,
                // decrease pointer by 1."
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --pointer;
            }
            break;

        case State::SpecialAuthoritySlashes:
            // "1. If c is U+002F (/) and remaining starts with U+002F (/), then
            // set state to special authority ignore slashes state and increase
            // pointer by 1. 2. Otherwise, ... set state to special authority
            // ignore slashes state and decrease pointer by 1."
            if (c == '/' && remaining_starts_with("/")) {
                ++pointer;
            } else {
                --pointer;
            }
            state = State::SpecialAuthorityIgnoreSlashes;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            // "1. If c is neither U+002F (/) nor U+005C (\), then set state to
            // authority state and decrease pointer by 1. 2. Otherwise,
            // special-scheme-missing-following-solidus validation error."
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // "1. If c is U+0040 (@), then: ... If atSignSeen is true, then
                // prepend "%40" to buffer. Set atSignSeen to true."
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                // "For each codePoint in buffer: if codePoint is U+003A (:)
                // and passwordTokenSeen is false, then set passwordTokenSeen
                // to true and continue. Let encodedCodePoints be the result of
                // running UTF-8 percent-encode codePoint using the userinfo
                // percent-encode set. If passwordTokenSeen is true, then
                // append encodedCodePoints to url's password. Otherwise,
                // append encodedCodePoints to url's username."
                for (char code_point : buffer) {
                    if (code_point == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode_append(password_token_seen ? url.password : url.username, std::string_view(&code_point, 1), EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // "2. Otherwise, if one of the following is true: c is the EOF
                // code point, U+002F (/), U+003F (?), or U+0023 (#); url is
                // special and c is U+005C (\); then: if atSignSeen is true and
                // buffer is the empty string, host-missing validation error,
                // return failure. Decrease pointer by buffer's code point
                // length + 1, set buffer to the empty string, and set state to
                // host state."
                if (at_sign_seen && buffer.empty())
                    return url_error("missing host");
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                // "3. Otherwise, append c to buffer."
                buffer += take_run(url.is_special() ? special_authority_stops : authority_stops);
            }
            break;

        case State::Host:
            if (c == ':' && !inside_brackets) {
                // "2. Otherwise, if c is U+003A (:) and insideBrackets is
                // false, then: if buffer is the empty string, host-missing
                // validation error, return failure. ... Let host be the result
                // of host parsing buffer with url is not special. If host is
                // failure, then return failure. Set url's host to host, buffer
                // to the empty string, and state to port state."
                if (buffer.empty())
                    return url_error("missing host");
                auto host = url_detail::parse_host(buffer, url.is_special() ? url_detail::Opaque::No : url_detail::Opaque::Yes);
                if (!host)
                    return host.release_error();
                url.host = std::move(host->serialized);
                buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // "3. Otherwise, if one of the following is true: c is the EOF
                // code point, U+002F (/), U+003F (?), or U+0023 (#); url is
                // special and c is U+005C (\); then decrease pointer by 1, and
                // then: if url is special and buffer is the empty string,
                // host-missing validation error, return failure. ... Let host
                // be the result of host parsing buffer with url is not special.
                // If host is failure, then return failure. Set url's host to
                // host, buffer to the empty string, and state to path start state."
                --pointer;
                if (url.is_special() && buffer.empty())
                    return url_error("missing host");
                auto host = url_detail::parse_host(buffer, url.is_special() ? url_detail::Opaque::No : url_detail::Opaque::Yes);
                if (!host)
                    return host.release_error();
                url.host = std::move(host->serialized);
                buffer.clear();
                state = State::PathStart;
            } else {
                // "4. Otherwise: if c is U+005B ([), then set insideBrackets
                // to true. If c is U+005D (]), then set insideBrackets to
                // false. Append c to buffer."
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
                if (pointer + 1 < size) {
                    ++pointer;
                    buffer += take_run(url.is_special() ? special_host_stops : host_stops);
                }
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                // "1. If c is an ASCII digit, append c to buffer." Leading
                // zeros are dropped as they come, so a long run of them does
                // not count against the range check.
                if (!(buffer == "0"))
                    buffer += static_cast<char>(c);
                else
                    buffer[0] = static_cast<char>(c);
                if (buffer.size() > 5)
                    return url_error("invalid port");
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // "2. Otherwise, if one of the following is true: c is the EOF
                // code point, U+002F (/), U+003F (?), or U+0023 (#); url is
                // special and c is U+005C (\); ... then: if buffer is not the
                // empty string: let port be the mathematical integer value
                // that is represented by buffer in radix-10 using ASCII digits
                // for digits with values 0 through 9. If port is greater than
                // 2^16 − 1, port-out-of-range validation error, return
                // failure. Set url's port to null, if port is url's scheme's
                // default port; otherwise to port. Set buffer to the empty
                // string. ... Set state to path start state and decrease
                // pointer by 1."
                if (!buffer.empty()) {
                    unsigned long port = std::stoul(buffer);
                    if (port > 65535)
                        return url_error("invalid port");
                    if (default_port(url.scheme) == port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else {
                // "3. Otherwise, port-invalid validation error, return failure."
                return url_error("invalid port");
            }
            break;

        case State::File:
            // "1. Set url's scheme to "file". 2. Set url's host to the empty string."
            url.set_scheme("file");
            url.host = std::string();
            if (c == '/' || c == '\\') {
                // "3. If c is U+002F (/) or U+005C (\), then: ... set state to
                // file slash state."
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                // "4. Otherwise, if base is non-null and base's scheme is
                // "file": set url's host to base's host, url's path to a clone
                // of base's path, and url's query to base's query."
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    // "If c is U+003F (?), then set url's query to the empty
                    // string and state to query state."
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    // "Otherwise, if c is U+0023 (#), set url's fragment to
                    // the empty string and state to fragment state."
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    // "Otherwise, if c is not the EOF code point: set url's
                    // query to null. If the code point substring from pointer
                    // to the end of input does not start with a Windows drive
                    // letter, then shorten url's path. Otherwise: ... set url's
                    // path to « ». Set state to path state and decrease
                    // pointer by 1."
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(from_pointer()))
                        url.shorten_path();
                    else
                        url.path.clear();
                    state = State::Path;
                    --pointer;
                }
            } else {
                // "5. Otherwise, set state to path state, and decrease pointer by 1."
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                // "1. If c is U+002F (/) or U+005C (\), then: ... set state to
                // file host state."
                state = State::FileHost;
            } else {
                // "2. Otherwise: if base is non-null and base's scheme is
                // "file", then: set url's host to base's host. If the code
                // point substring from pointer to the end of input does not
                // start with a Windows drive letter and base's path[0] is a
                // normalized Windows drive letter, then append base's path[0]
                // to url's path. Set state to path state, and decrease pointer
                // by 1."
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base->path.empty()
                        && is_normalized_windows_drive_letter(base->path[0]))
                        url.path.push_back(base->path[0]);
                }
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                // "1. If c is the EOF code point, U+002F (/), U+005C (\),
                // U+003F (?), or U+0023 (#), then decrease pointer by 1 and then:"
                --pointer;
                if (is_windows_drive_letter(buffer)) {
                    // "1. If state override is not given and buffer is a
                    // Windows drive letter, file-invalid-Windows-drive-letter-host
                    // validation error, set state to path state." The buffer is
                    // not reset here; the path state uses it.
                    state = State::Path;
                } else if (buffer.empty()) {
                    // "2. Otherwise, if buffer is the empty string, then: set
                    // url's host to the empty string. ... Set state to path
                    // start state."
                    url.host = std::string();
                    state = State::PathStart;
                } else {
                    // "3. Otherwise, run these steps: let host be the result of
                    // host parsing buffer with url is not special. If host is
                    // failure, then return failure. If host is "localhost",
                    // then set host to the empty string. Set url's host to
                    // host. ... Set buffer to the empty string and state to
                    // path start state."
                    auto host = url_detail::parse_host(buffer, url_detail::Opaque::No);
                    if (!host)
                        return host.release_error();
                    if (host->serialized == "localhost")
                        host->serialized.clear();
                    url.host = std::move(host->serialized);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                // "2. Otherwise, append c to buffer."
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (url.is_special()) {
                // "1. If url is special, then: if c is U+005C (\),
                // invalid-reverse-solidus validation error. Set state to path
                // state. If c is neither U+002F (/) nor U+005C (\), then
                // decrease pointer by 1."
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (c == '?') {
                // "2. Otherwise, if state override is not given and c is U+003F
                // (?), set url's query to the empty string and state to query state."
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                // "3. Otherwise, if state override is not given and c is
                // U+0023 (#), set url's fragment to the empty string and state
                // to fragment state."
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != eof) {
                // "4. Otherwise, if c is not the EOF code point: set state to
                // path state. If c is not U+002F (/), then decrease pointer by 1."
                state = State::Path;
                if (c != '/')
                    --pointer;
            }
            break;

        case State::Path:
            if (c == eof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
                // "1. If one of the following is true: c is the EOF code point
                // or U+002F (/); url is special and c is U+005C (\); state
                // override is not given and c is U+003F (?) or U+0023 (#); then:"
                bool const slash = c == '/' || (url.is_special() && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    // "2. If buffer is a double-dot URL path segment, then:
                    // shorten url's path. If neither c is U+002F (/), nor url
                    // is special and c is U+005C (\), append the empty string
                    // to url's path."
                    url.shorten_path();
                    if (!slash)
                        url.path.emplace_back();
                } else if (is_single_dot_segment(buffer) && !slash) {
                    // "3. Otherwise, if buffer is a single-dot URL path segment
                    // and if neither c is U+002F (/), nor url is special and c
                    // is U+005C (\), append the empty string to url's path."
                    url.path.emplace_back();
                } else if (!is_single_dot_segment(buffer)) {
                    // "4. Otherwise, if buffer is not a single-dot URL path
                    // segment, then: if url's scheme is "file", url's path is
                    // empty, and buffer is a Windows drive letter, then replace
                    // the second code point in buffer with U+003A (:). Append
                    // buffer to url's path."
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    // Room for the segments of most paths at once.
                    if (url.path.capacity() == 0)
                        url.path.reserve(8);
                    url.path.push_back(std::move(buffer));
                }
                // "5. Set buffer to the empty string."
                buffer.clear();
                if (c == '?') {
                    // "6. If c is U+003F (?), then set url's query to the empty
                    // string and state to query state."
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    // "7. If c is U+0023 (#), then set url's fragment to the
                    // empty string and state to fragment state."
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                // "2. Otherwise: ... UTF-8 percent-encode c using the path
                // percent-encode set and append the result to buffer." So
                // for the whole run up to the next of those code points.
                percent_encode_append(buffer, take_run(url.is_special() ? special_path_stops : path_stops), EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                // "1. If c is U+003F (?), then set url's query to the empty
                // string and state to query state."
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                // "2. Otherwise, if c is U+0023 (#), then set url's fragment
                // to the empty string and state to fragment state."
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c == ' ') {
                // "3. Otherwise, if c is U+0020 SPACE: if remaining starts with
                // U+003F (?) or U+0023 (#), then append "%20" to url's path.
                // Otherwise, append U+0020 SPACE to url's path."
                if (remaining_starts_with("?") || remaining_starts_with("#"))
                    url.opaque_path_text += "%20";
                else
                    url.opaque_path_text += ' ';
            } else if (c != eof) {
                // "4. Otherwise, if c is not the EOF code point: ... UTF-8
                // percent-encode c using the C0 control percent-encode set and
                // append the result to url's path." So for the whole run up
                // to the next of the code points above.
                percent_encode_append(url.opaque_path_text, take_run(opaque_path_stops), EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#' || c == eof) {
                // "2. If one of the following is true: state override is not
                // given and c is U+0023 (#); c is the EOF code point; then:
                // let queryPercentEncodeSet be the special-query percent-encode
                // set if url is special; otherwise the query percent-encode
                // set. Percent-encode after encoding, with encoding, buffer,
                // and queryPercentEncodeSet, and append the result to url's
                // query. Set buffer to the empty string. If c is U+0023 (#),
                // then set url's fragment to the empty string and state to
                // fragment state."
                percent_encode_append(*url.query, buffer, url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                // "3. Otherwise, if c is not the EOF code point: ... Append c
                // to buffer." So the whole run up to the next "#", which is
                // all the buffer will hold (the state starts with it empty):
                // it goes into url's query at once, encoded as step 2 would.
                percent_encode_append(*url.query, take_run(query_stops), url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            // "1. If c is not the EOF code point: ... UTF-8 percent-encode c
            // using the fragment percent-encode set and append the result to
            // url's fragment."
            // So the whole rest of the input at once.
            if (c != eof)
                percent_encode_append(*url.fragment, take_run(no_stops), EncodeSet::Fragment);
            break;
        }
        if (pointer >= size)
            break;
    }
    return build(std::move(url));
}

Result<URL> URL::parse(std::string_view input, URL const* base)
{
    // Nothing below throws but std::bad_alloc; a failure to allocate is
    // reported like any other failure rather than crossing the interface.
    try {
        return URLParser::parse(input, base);
    } catch (std::exception const&) {
        return url_error("out of memory");
    }
}

std::string URL::protocol() const
{
    std::string output(scheme());
    output += ':';
    return output;
}

std::string URL::host() const
{
    if (!m_host)
        return {};
    std::string output = *m_host;
    if (m_port) {
        output += ':';
        output += std::to_string(*m_port);
    }
    return output;
}

std::string URL::port() const
{
    return m_port ? std::to_string(*m_port) : std::string();
}

std::optional<std::uint16_t> URL::effective_port() const
{
    if (m_port)
        return m_port;
    return default_port(scheme());
}

std::string URL::search() const
{
    if (!m_query || m_query->empty())
        return {};
    return "?" + *m_query;
}

std::string URL::hash() const
{
    if (!m_fragment || m_fragment->empty())
        return {};
    return "#" + *m_fragment;
}

std::optional<std::string_view> URL::query() const
{
    if (!m_query)
        return std::nullopt;
    return std::string_view(*m_query);
}

std::optional<std::string_view> URL::fragment() const
{
    if (!m_fragment)
        return std::nullopt;
    return std::string_view(*m_fragment);
}

bool URL::is_special() const
{
    return is_special_scheme(scheme());
}

// https://url.whatwg.org/#concept-url-origin
std::string URL::origin() const
{
    std::string_view const scheme_name = scheme();
    if (scheme_name == "blob") {
        // "2. Let pathURL be the result of parsing the result of URL path
        // serializing url. 3. If pathURL is failure, then return a new opaque
        // origin. 4. If pathURL's scheme is "http" or "https", then return
        // pathURL's origin."
        auto path_url = URL::parse(m_path);
        if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https"))
            return path_url->origin();
        return "null";
    }
    // "ftp", "http", "https", "ws", "wss": "Return the tuple origin (url's
    // scheme, url's host, url's port, null)." Every other scheme, "file"
    // included (left to the implementation there), has an opaque origin.
    if (scheme_name == "ftp" || scheme_name == "http" || scheme_name == "https" || scheme_name == "ws" || scheme_name == "wss") {
        std::string output(scheme_name);
        output += "://";
        output += host();
        return output;
    }
    return "null";
}

}
