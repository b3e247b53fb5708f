// libFuzzer target for the URL parser: any bytes, alone and against a few
// bases, must parse or fail with an URL error, and whatever parses must
// parse again to the same href. The form-encoded reader and the
// percent-coding helpers get the same bytes.

#include "base/url/form_urlencoded.h"
#include "base/url/percent_encoding.h"
#include "base/url/url.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

vostrel::URL parse_base(char const* text)
{
    auto url = vostrel::URL::parse(text);
    if (!url)
        std::abort();
    return url.release_value();
}

[[noreturn]] void fail(char const* what, std::string_view input, std::string_view detail)
{
    std::fprintf(stderr, "%s\n  input: %.*s\n  detail: %.*s\n", what, static_cast<int>(input.size()), input.data(),
        static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check(std::string_view input, vostrel::URL const* base)
{
    auto url = vostrel::URL::parse(input, base);
    if (!url) {
        if (url.error().kind != vostrel::ErrorKind::Url || !url.error().message.starts_with("invalid URL: "))
            fail("failure is not an URL error", input, url.error().message);
        return;
    }
    auto again = vostrel::URL::parse(url->href());
    if (!again)
        fail("href does not parse again", input, url->href());
    if (again->href() != url->href())
        fail("href parses again to another href", input, url->href() + " -> " + again->href());
    // Every getter must work on whatever parsed.
    (void)url->origin();
    (void)url->host();
    (void)url->search();
    (void)url->hash();
    (void)url->effective_port();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static auto const bases = std::array {
        parse_base("https://user:pass@app.example:8443/a/b/c?q=1#f"),
        parse_base("file:///C:/dir/file?x"),
        parse_base("vostrel-desktop:return?x#y"),
        parse_base("vostrel-desktop://auth/p/q"),
    };
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    check(input, nullptr);
    for (auto const& base : bases)
        check(input, &base);
    (void)vostrel::parse_form_urlencoded(input);
    (void)vostrel::percent_decode(input);
    (void)vostrel::percent_encode_for_template(input);
    return 0;
}
