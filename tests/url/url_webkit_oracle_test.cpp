// WebKit as the oracle of the URL parser: every entry of the URL Standard's
// test data (urltestdata.json with its bases; toascii.json and
// IdnaTestV2.json as "https://{input}/x") and every program case of
// program_cases.cpp is read by WebKitGTK's own `new URL(input, base)` in a
// real page (url-webkit-eval, under Xvfb) and by vostrel_url.
//
// - Where WebKit accepts a URL of a special scheme (http, https, ws, wss,
//   ftp, file), vostrel_url must accept it and give the same href: the
//   program reads a link from outside as the webview will load it.
//   Where WebKit refuses one, vostrel_url may accept it as the data says
//   (WebKit 2.50 still refuses some ASCII domains the current standard
//   accepts); a URL WebKit refuses never loads.
// - Every entry of known_failures.txt must be one that WebKit reads
//   otherwise than the data, and as vostrel_url reads it.

#include "base/url/unicode.h"
#include "base/url/url.h"
#include "tests/e2e/harness.h"
#include "tests/url/program_cases.h"
#include "tests/url/url_test_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct OracleCase {
    // The entry's key in known_failures.txt, or the program case's name.
    std::string label;
    // The bytes vostrel_url is given; the page gets them as a string, read
    // as a browser reads bytes (each ill-formed sequence as U+FFFD).
    std::string input;
    std::optional<std::string> base;
    bool from_data { false };
    // What the data expects: the href, or nullopt for failure.
    std::optional<std::string> data_href;
};

std::vector<OracleCase> all_cases()
{
    std::vector<OracleCase> cases;
    auto add_data = [&](std::vector<vostrel::url_test::DataCase> const& data_cases) {
        for (auto const& data_case : data_cases)
            cases.push_back({ data_case.key, data_case.input, data_case.base, true, data_case.href });
    };
    add_data(vostrel::url_test::url_cases());
    add_data(vostrel::url_test::host_cases("toascii.json"));
    add_data(vostrel::url_test::host_cases("IdnaTestV2.json"));
    for (auto const& program_case : vostrel::url_test::program_parse_cases())
        cases.push_back({ std::string("program case ") + program_case.name, program_case.input, program_case.base, false, std::nullopt });
    for (auto const& program_case : vostrel::url_test::program_failure_cases())
        cases.push_back({ std::string("program case ") + program_case.name, program_case.input, std::nullopt, false, std::nullopt });
    return cases;
}

std::optional<std::string> ours(OracleCase const& oracle_case)
{
    std::optional<vostrel::URL> base;
    if (oracle_case.base) {
        auto parsed = vostrel::URL::parse(*oracle_case.base);
        if (!parsed)
            return std::nullopt;
        base = parsed.release_value();
    }
    auto url = vostrel::URL::parse(oracle_case.input, base ? &*base : nullptr);
    if (!url)
        return std::nullopt;
    return url->href();
}

bool is_special(std::string const& href)
{
    for (char const* scheme : { "http:", "https:", "ws:", "wss:", "ftp:", "file:" }) {
        if (href.starts_with(scheme))
            return true;
    }
    return false;
}

std::string show(std::optional<std::string> const& href)
{
    return href ? json(*href).dump() : "failure";
}

class WebKitOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cases = all_cases();
        char dir_template[] = "/tmp/vostrel-url-oracle-XXXXXX";
        s_work_dir = mkdtemp(dir_template);
        vostrel::e2e::Display display(s_work_dir);
        if (!display.ready()) {
            s_problem = "no X display: " + display.problem();
            return;
        }
        json batch = json::array();
        for (auto const& oracle_case : s_cases) {
            batch.push_back({ vostrel::url_detail::sanitize_utf8(oracle_case.input),
                oracle_case.base ? json(vostrel::url_detail::sanitize_utf8(*oracle_case.base)) : json() });
        }
        auto input = s_work_dir / "batch.json";
        auto output = s_work_dir / "hrefs.json";
        std::ofstream(input) << batch.dump();
        auto home = s_work_dir / "home";
        vostrel::e2e::make_session_home(home);
        auto run = vostrel::e2e::run_command({ VOSTREL_URL_WEBKIT_EVAL, input.string(), output.string() },
            vostrel::e2e::session_environment(home, display.name()), 180s);
        if (run.status != 0) {
            s_problem = "url-webkit-eval failed (" + std::to_string(run.status) + "): " + run.output;
            return;
        }
        std::ifstream stream(output);
        json result = json::parse(stream);
        s_webkit_version = result.at("webkit").get<std::string>();
        for (auto const& href : result.at("hrefs"))
            s_webkit.push_back(href.is_null() ? std::nullopt : std::optional<std::string>(href.get<std::string>()));
        if (s_webkit.size() != s_cases.size())
            s_problem = "url-webkit-eval gave " + std::to_string(s_webkit.size()) + " results for " + std::to_string(s_cases.size()) + " URLs";
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(s_work_dir, ignored);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_problem.empty()) << s_problem;
    }

    static inline std::vector<OracleCase> s_cases;
    static inline std::vector<std::optional<std::string>> s_webkit;
    static inline std::string s_webkit_version;
    static inline std::string s_problem;
    static inline std::filesystem::path s_work_dir;
};

TEST_F(WebKitOracle, WhereWebKitAcceptsASpecialUrlOursGivesTheSameHref)
{
    int special = 0;
    int agree = 0;
    int webkit_refuses_ours_accepts = 0;
    int other_schemes_differ = 0;
    std::ostringstream refused;
    std::ostringstream other;
    auto refused_path = vostrel::e2e::artifact_dir() / "url_webkit_oracle_test-webkit-refuses.txt";
    std::filesystem::create_directories(refused_path.parent_path());
    std::ofstream refused_file(refused_path);
    for (std::size_t i = 0; i < s_cases.size(); ++i) {
        auto const& oracle_case = s_cases[i];
        auto const& webkit = s_webkit[i];
        auto const mine = ours(oracle_case);
        if (mine == webkit) {
            ++agree;
            if (webkit && is_special(*webkit))
                ++special;
            continue;
        }
        if (!webkit) {
            if (++webkit_refuses_ours_accepts <= 20)
                refused << "  " << oracle_case.label << ": ours " << show(mine) << "\n";
            refused_file << oracle_case.label << "\t" << show(mine) << "\n";
            continue;
        }
        if (!is_special(*webkit)) {
            ++other_schemes_differ;
            other << "  " << oracle_case.label << ": WebKit " << show(webkit) << ", ours " << show(mine) << "\n";
            continue;
        }
        ADD_FAILURE() << oracle_case.label << "\n  input " << json(vostrel::url_detail::sanitize_utf8(oracle_case.input)).dump()
                      << (oracle_case.base ? " against " + json(*oracle_case.base).dump() : "") << "\n  WebKit " << s_webkit_version
                      << ": " << show(webkit) << "\n  ours: " << show(mine);
    }
    std::printf("WebKit %s: %zu URLs, %d read alike (%d of them special URLs WebKit accepts); WebKit refuses %d that vostrel_url "
                "accepts; %d of other schemes differ\n",
        s_webkit_version.c_str(), s_cases.size(), agree, special, webkit_refuses_ours_accepts, other_schemes_differ);
    std::printf("WebKit refuses (the first 20; all in %s):\n%s", refused_path.c_str(), refused.str().c_str());
    std::printf("Other schemes that differ:\n%s", other.str().c_str());
}

TEST_F(WebKitOracle, ReadsEachKnownFailureOtherwiseThanTheDataAndAsOurs)
{
    auto const known = vostrel::url_test::read_known_failures();
    std::size_t checked = 0;
    for (std::size_t i = 0; i < s_cases.size(); ++i) {
        auto const& oracle_case = s_cases[i];
        if (!oracle_case.from_data || !known.contains(oracle_case.label))
            continue;
        ++checked;
        auto const& webkit = s_webkit[i];
        EXPECT_NE(webkit, oracle_case.data_href) << oracle_case.label << ": WebKit " << s_webkit_version << " reads it as the data does ("
                                                 << show(webkit) << "), so it is no reason for known_failures.txt";
        EXPECT_EQ(webkit, ours(oracle_case)) << oracle_case.label << ": WebKit " << s_webkit_version << " gives " << show(webkit);
    }
    EXPECT_EQ(checked, known.size()) << "known_failures.txt lists entries that are not in the data";
}

}
