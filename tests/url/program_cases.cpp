#include "tests/url/program_cases.h"

namespace vostrel::url_test {

namespace {

std::optional<std::uint16_t> const no_port = std::nullopt;
std::optional<std::string> const null_query = std::nullopt;

}

std::vector<ParseCase> const& program_parse_cases()
{
    static std::vector<ParseCase> const cases {
        // Deep links of the program's own scheme: a non-special scheme, so
        // its host is opaque and keeps its case, while the scheme is lowered.
        ParseCase { .name = "SchemeIsLowerCased", .input = "VOSTREL-DESKTOP://return",
            .href = "vostrel-desktop://return", .scheme = "vostrel-desktop", .hostname = "return", .has_host = true },
        ParseCase { .name = "OpaqueHostKeepsCase", .input = "vostrel-desktop://Return",
            .scheme = "vostrel-desktop", .hostname = "Return", .has_host = true, .pathname = "" },
        ParseCase { .name = "NoHostWithoutSlashes", .input = "vostrel-desktop:return",
            .href = "vostrel-desktop:return", .hostname = "", .has_host = false, .pathname = "return", .origin = "null" },
        ParseCase { .name = "DeepLinkPathAndQuery", .input = "vostrel-desktop://return/anything?x=1",
            .hostname = "return", .pathname = "/anything", .query = std::optional<std::string>("x=1") },
        ParseCase { .name = "TicketQuery", .input = "vostrel-desktop://auth?ticket=abc_DEF-12.3",
            .hostname = "auth", .pathname = "", .query = std::optional<std::string>("ticket=abc_DEF-12.3") },
        // The application base URL and the pages built from it.
        ParseCase { .name = "EmptyPathBecomesSlash", .input = "https://app.example",
            .href = "https://app.example/", .pathname = "/", .query = null_query, .origin = "https://app.example" },
        ParseCase { .name = "DefaultPortIsDropped", .input = "https://app.example:443/",
            .href = "https://app.example/", .port_number = no_port, .effective_port = std::optional<std::uint16_t>(443) },
        ParseCase { .name = "OtherSchemesDefaultPortIsKept", .input = "http://app.example:443/",
            .href = "http://app.example:443/", .port_number = std::optional<std::uint16_t>(443),
            .effective_port = std::optional<std::uint16_t>(443), .origin = "http://app.example:443" },
        ParseCase { .name = "HttpDefaultPort", .input = "http://app.example/",
            .port_number = no_port, .effective_port = std::optional<std::uint16_t>(80) },
        ParseCase { .name = "ExplicitPort", .input = "https://clerk.app.example:8443/x",
            .hostname = "clerk.app.example", .port_number = std::optional<std::uint16_t>(8443) },
        ParseCase { .name = "NonSpecialHasNoDefaultPort", .input = "vostrel-desktop://return",
            .effective_port = no_port },
        ParseCase { .name = "HandOffPage", .input = "https://app.example/app/handoff?ticket=a-b&to=%2F",
            .href = "https://app.example/app/handoff?ticket=a-b&to=%2F", .query = std::optional<std::string>("ticket=a-b&to=%2F") },
        ParseCase { .name = "EmptyQueryIsNotNull", .input = "https://app.example/?",
            .href = "https://app.example/?", .query = std::optional<std::string>("") },
        // The update endpoint's placeholders come out percent-encoded.
        ParseCase { .name = "BracesInPathAreEncoded", .input = "https://dl.example/{{target}}/{{current_version}}/latest.json",
            .href = "https://dl.example/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D/latest.json" },
        ParseCase { .name = "BracesInQueryStay", .input = "https://dl.example/latest.json?v={{current_version}}",
            .href = "https://dl.example/latest.json?v={{current_version}}" },
        // Hosts as the navigation policy compares them.
        ParseCase { .name = "DomainIsLowerCased", .input = "HTTPS://App.EXAMPLE/Path",
            .href = "https://app.example/Path", .hostname = "app.example" },
        ParseCase { .name = "InternationalHostInAsciiForm", .input = "https://Bücher.example/",
            .href = "https://xn--bcher-kva.example/", .hostname = "xn--bcher-kva.example" },
        ParseCase { .name = "PercentEncodedInternationalHost", .input = "https://b%C3%BCcher.example/",
            .hostname = "xn--bcher-kva.example" },
        ParseCase { .name = "HyphensInThirdAndFourthPlace", .input = "https://ab--\u00FC.example/", .hostname = "xn--ab---3ra.example" },
        ParseCase { .name = "HyphensAtLabelEnds", .input = "https://-\u00FC-.example/", .hostname = "xn-----xka.example" },
        ParseCase { .name = "LabelLongerThanDnsAllows", .input = "https://" + std::string(70, 'x') + "\u00FC.example/",
            .hostname = "xn--" + std::string(70, 'x') + "-tih.example" },
        ParseCase { .name = "SymbolThatIdna2008Refuses", .input = "https://\u2665.example/", .hostname = "xn--g6h.example" },
        ParseCase { .name = "ALabelBesideUnicodeLabel", .input = "https://xn--zca.\u00FC/", .hostname = "xn--zca.xn--tda" },
        // Hosts with non-ASCII code points read as WebKit reads them, through
        // ICU's UTS #46 with the URL Standard's options: ASCII symbols that only
        // STD3 rules refuse pass, hyphens anywhere are kept, full-width forms
        // map to ASCII, and U+1E9E maps as the ICU of this machine maps it.
        ParseCase { .name = "PlusBesideNonAscii", .input = "http://a+\u00E9/", .href = "http://xn--a+-cja/" },
        ParseCase { .name = "ExclamationMarkBesideNonAscii", .input = "http://\u00E9!/", .href = "http://xn--!-9fa/" },
        ParseCase { .name = "SharpSBesideEmoji", .input = "http://\u00DF\U0001F600/", .href = "http://xn--zca2967w/" },
        ParseCase { .name = "SymbolBetweenHebrewLetters", .input = "http://\u05D0\u2665\u05D1/", .href = "http://xn--4dbc331w/" },
        ParseCase { .name = "FullWidthHyphenLeadsLabel", .input = "http://\uFF0Da.com/", .href = "http://-a.com/" },
        ParseCase { .name = "FullWidthLetterInALabel", .input = "http://xn--\uFF5Aca/", .href = "http://xn--zca/" },
        ParseCase { .name = "CombiningMarkAfterLeadingHyphen", .input = "http://-\u0301a/", .href = "http://xn---a-8tb/" },
        ParseCase { .name = "FullWidthHyphenAloneBeforeFragment", .input = "ws://\uFF0D#f", .href = "ws://-/#f" },
        ParseCase { .name = "CapitalSharpS", .input = "http://\u1E9E.com/", .href = "http://ss.com/" },
        // WebKit takes at most 2048 characters of ASCII form from ICU.
        ParseCase { .name = "InternationalHostOfWebKitsLongestForm", .input = "https://\u00E9." + std::string(2040, 'a') + "/",
            .hostname = "xn--9ca." + std::string(2040, 'a') },
        ParseCase { .name = "IPv4NumberForms", .input = "http://0x7f.1/", .hostname = "127.0.0.1" },
        ParseCase { .name = "IPv4SingleNumber", .input = "http://2130706433/", .hostname = "127.0.0.1" },
        ParseCase { .name = "IPv6Compressed", .input = "http://[0:0:0:0:0:0:0:1]:8080/",
            .hostname = "[::1]", .port_number = std::optional<std::uint16_t>(8080), .origin = "http://[::1]:8080" },
        ParseCase { .name = "IPv6WithIPv4Tail", .input = "http://[::ffff:192.168.0.1]/", .hostname = "[::ffff:c0a8:1]" },
        // Paths.
        ParseCase { .name = "DotSegments", .input = "https://app.example/a/./b/../../c/%2e%2E/d", .pathname = "/d" },
        ParseCase { .name = "BackslashIsSlashInSpecial", .input = "https://app.example\\a\\b", .href = "https://app.example/a/b" },
        ParseCase { .name = "RelativeReference", .input = "../c?q#f", .base = "https://app.example/a/b/index",
            .href = "https://app.example/a/c?q#f" },
        ParseCase { .name = "SchemeRelativeReference", .input = "//other.example/x", .base = "https://app.example/a",
            .href = "https://other.example/x" },
        ParseCase { .name = "FileUrlHasEmptyHost", .input = "file:///tmp/x", .hostname = "", .has_host = true, .origin = "null" },
        // Input clean-up and bytes that are not UTF-8.
        ParseCase { .name = "TrimsAndDropsTabsAndNewlines", .input = " \x01https://app.\texample/a\nb\r\x1f ",
            .href = "https://app.example/ab" },
        ParseCase { .name = "InvalidUtf8ReadsAsReplacement", .input = "https://app.example/\xFF\xC3",
            .pathname = "/%EF%BF%BD%EF%BF%BD" },
        ParseCase { .name = "NulInPathIsEncoded", .input = std::string("https://app.example/a\0b", 23), .pathname = "/a%00b" },
        ParseCase { .name = "CredentialsAreKept", .input = "https://user:p%40ss@app.example/",
            .href = "https://user:p%40ss@app.example/", .origin = "https://app.example" },
        ParseCase { .name = "BlobOriginIsItsInnerOrigin", .input = "blob:https://app.example:443/uuid", .origin = "https://app.example" }
    };
    return cases;
}

std::vector<FailureCase> const& program_failure_cases()
{
    static std::vector<FailureCase> const cases {
        FailureCase { "Empty", "" },
        FailureCase { "RelativeWithoutBase", "/dashboard" },
        FailureCase { "NotAUrl", "not a url" },
        FailureCase { "SpecialWithoutHost", "https://" },
        FailureCase { "SpaceInHost", "https://app example/" },
        FailureCase { "PortOutOfRange", "https://app.example:65536/" },
        FailureCase { "PortNotANumber", "https://app.example:44x/" },
        FailureCase { "UnclosedIPv6", "http://[::1/" },
        FailureCase { "BadIPv4", "http://1.2.3.256/" },
        FailureCase { "ForbiddenCodePointInOpaqueHost", "vostrel-desktop://re turn" },
        FailureCase { "InvalidUtf8InHost", "https://\xFF.example/" },
        FailureCase { "RightToLeftMixedWithLatin", "https://look\u05BEout.net/" },
        FailureCase { "ZeroWidthJoinerAlone", "https://\u200D.example/" },
        FailureCase { "InvalidPunycodeBesideUnicode", "https://xn--a.\u00DF/" },
        FailureCase { "InternationalHostPastWebKitsLongestForm", "https://\u00E9." + std::string(2041, 'a') + "/" },
        FailureCase { "FullWidthPercentSignInHost", "https://a\uFF05.example/" }
    };
    return cases;
}

}
