// Conformance with the URL Standard's own test data (web-platform-tests,
// url/resources, copied into data/ beside this file): every entry of
// urltestdata.json, toascii.json and IdnaTestV2.json, and the UTF-8 cases of
// percent-encoding.json, is checked. Entries that are known not to pass are
// listed with their reason in known_failures.txt beside this file; an
// unlisted failure fails the test, and so does a listed entry that passes
// (the list must stay true). url_webkit_oracle_test checks that WebKit
// itself reads each listed entry otherwise than the data.
//
// Each input is copied into a heap buffer of exactly its size, so
// AddressSanitizer builds catch any read past its end.

#include "base/url/url.h"
#include "tests/url/url_test_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using vostrel::url_test::DataCase;

// A copy of `text` in a heap block of exactly its size.
class ExactBuffer {
public:
    explicit ExactBuffer(std::string const& text)
        : m_size(text.size())
        , m_data(new char[text.size() == 0 ? 1 : text.size()])
    {
        std::copy(text.begin(), text.end(), m_data.get());
    }
    std::string_view view() const { return { m_data.get(), m_size }; }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_data;
};

vostrel::Result<vostrel::URL> parse_exact(std::string const& input, vostrel::URL const* base = nullptr)
{
    ExactBuffer buffer(input);
    return vostrel::URL::parse(buffer.view(), base);
}

struct Tally {
    int total = 0;
    int passed = 0;
    int known = 0;
};

void report(std::string const& file, Tally const& tally)
{
    double rate = tally.total ? 100.0 * tally.passed / tally.total : 0.0;
    std::printf("%s: %d of %d entries pass (%.2f%%), %d known failures\n", file.c_str(), tally.passed, tally.total, rate, tally.known);
    ::testing::Test::RecordProperty(file + "_passed", tally.passed);
    ::testing::Test::RecordProperty(file + "_total", tally.total);
}

std::string compare_url(json const& entry, vostrel::URL const& url)
{
    std::ostringstream problem;
    auto check = [&](char const* name, std::string const& actual) {
        if (entry.contains(name) && entry[name].get<std::string>() != actual)
            problem << name << ": expected " << json(entry[name]).dump() << ", got " << json(actual).dump() << "; ";
    };
    check("href", url.href());
    check("protocol", url.protocol());
    check("username", url.username());
    check("password", url.password());
    check("host", url.host());
    check("hostname", url.hostname());
    check("port", url.port());
    check("pathname", url.pathname());
    check("search", url.search());
    check("hash", url.hash());
    check("origin", url.origin());
    return problem.str();
}

class Conformance : public ::testing::Test {
protected:
    std::map<std::string, std::string> m_known = vostrel::url_test::read_known_failures();
    std::set<std::string> m_seen;
    Tally m_tally;

    // Checks one outcome against the list: an unlisted failure or a listed
    // pass is a test failure.
    void account(std::string const& key, std::string const& problem)
    {
        ++m_tally.total;
        bool listed = m_known.contains(key);
        if (listed)
            m_seen.insert(key);
        if (problem.empty()) {
            ++m_tally.passed;
            EXPECT_FALSE(listed) << "listed in known_failures.txt but passes: " << key;
            return;
        }
        if (listed) {
            ++m_tally.known;
            return;
        }
        ADD_FAILURE() << key << "\n  " << problem;
    }

    // Prints the figures; every listed entry of `file` must be one the
    // test came across.
    void finish(std::string const& file)
    {
        report(file, m_tally);
        std::string prefix = json::array({ file }).dump();
        prefix.pop_back();
        for (auto const& [key, reason] : m_known) {
            if (key.starts_with(prefix + ",")) {
                EXPECT_TRUE(m_seen.contains(key)) << "known_failures.txt lists an entry that is not in " << file << ": " << key;
            }
        }
    }

    // toascii.json and IdnaTestV2.json, as the web-platform-tests run them:
    // the URL must give the host `output` (and the path "/x"), or fail when
    // `output` is null.
    void run_host_file(std::string const& file)
    {
        for (DataCase const& data_case : vostrel::url_test::host_cases(file)) {
            auto url = parse_exact(data_case.input);
            std::string problem;
            if (!data_case.href) {
                if (url.ok())
                    problem = "expected failure, got host " + json(url->host()).dump();
            } else {
                std::string const expected = data_case.entry.at("output").get<std::string>();
                if (!url.ok())
                    problem = "expected " + json(expected).dump() + ", got failure: " + url.error().message;
                else if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x" || url->href() != *data_case.href)
                    problem = "expected " + json(expected).dump() + ", got " + json(url->href()).dump();
            }
            account(data_case.key, problem);
        }
        finish(file);
    }
};

TEST_F(Conformance, UrlTestData)
{
    int not_idempotent = 0;
    for (DataCase const& data_case : vostrel::url_test::url_cases()) {
        std::string problem;
        std::optional<vostrel::Result<vostrel::URL>> base;
        if (data_case.base)
            base = parse_exact(*data_case.base);
        if (base && !base->ok()) {
            // The constructor with a base that does not parse fails as well.
            if (data_case.href)
                problem = "base does not parse: " + base->error().message;
        } else {
            auto url = parse_exact(data_case.input, base ? &base->value() : nullptr);
            if (!data_case.href && url.ok())
                problem = "expected failure, got " + url->href();
            else if (data_case.href && !url.ok())
                problem = "expected " + *data_case.href + ", got failure: " + url.error().message;
            else if (url.ok())
                problem = compare_url(data_case.entry, *url);
            if (!url.ok()) {
                EXPECT_EQ(url.error().kind, vostrel::ErrorKind::Url) << data_case.key;
            }
            if (url.ok()) {
                auto again = parse_exact(url->href());
                if (!again.ok() || again->href() != url->href()) {
                    ++not_idempotent;
                    ADD_FAILURE() << data_case.key << ": parsing the href " << url->href() << " again gives "
                                  << (again.ok() ? again->href() : again.error().message);
                }
            }
        }
        account(data_case.key, problem);
    }
    finish("urltestdata.json");
    EXPECT_EQ(not_idempotent, 0);
}

TEST_F(Conformance, ToAscii)
{
    run_host_file("toascii.json");
}

TEST_F(Conformance, IdnaTestV2)
{
    run_host_file("IdnaTestV2.json");
}

// percent-encoding.json, UTF-8 only (the one encoding a URL has here): the
// input placed in a query and in a fragment.
TEST_F(Conformance, PercentEncoding)
{
    for (auto const& entry : vostrel::url_test::read_data("percent-encoding.json")) {
        if (!entry.is_object())
            continue;
        std::string const input = entry.at("input").get<std::string>();
        std::string const expected = entry.at("output").at("utf-8").get<std::string>();
        auto url = parse_exact("https://doesnotmatter.invalid/?" + input + "#" + input);
        std::string problem;
        if (!url.ok())
            problem = "failure: " + url.error().message;
        else if (url->search() != "?" + expected || url->hash() != "#" + expected)
            problem = "got search " + json(url->search()).dump() + " and hash " + json(url->hash()).dump();
        account(vostrel::url_test::entry_key("percent-encoding.json", entry.at("input"), json()), problem);
    }
    finish("percent-encoding.json");
}

}
