// Conformance with the URL Standard's own test data (web-platform-tests,
// url/resources): every entry of urltestdata.json and toascii.json, and the
// UTF-8 cases of percent-encoding.json, is checked. Entries that are known
// not to pass are listed with their reason in known_failures.txt beside this
// file; an unlisted failure fails the test, and so does a listed entry that
// passes (the list must stay true).
//
// Each input is copied into a heap buffer of exactly its size, so
// AddressSanitizer builds catch any read past its end.

#include "base/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

std::string shared_dir()
{
    char const* dir = std::getenv("VOSTREL_SHARED_DIR");
    return dir ? dir : "../shared";
}

std::string source_dir()
{
    char const* dir = std::getenv("VOSTREL_SOURCE_DIR");
    return dir ? dir : ".";
}

json read_json(std::string const& path)
{
    std::ifstream stream(path);
    if (!stream)
        throw std::runtime_error("cannot read " + path);
    return json::parse(stream);
}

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

// An entry's key in known_failures.txt: the file name, the input and the
// base (null when none), as one JSON array.
std::string entry_key(std::string const& file, json const& input, json const& base)
{
    return json::array({ file, input, base }).dump();
}

// known_failures.txt: lines of the form
//     ["urltestdata.json", "input", "base or null", "reason"]
// Blank lines and lines starting with "#" are comments.
std::map<std::string, std::string> read_known_failures()
{
    std::map<std::string, std::string> known;
    std::ifstream stream(source_dir() + "/tests/url/known_failures.txt");
    EXPECT_TRUE(stream) << "known_failures.txt is missing";
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto entry = json::parse(line);
        known[entry_key(entry.at(0), entry.at(1), entry.at(2))] = entry.at(3).get<std::string>();
    }
    return known;
}

struct Tally {
    int total = 0;
    int passed = 0;
    int known = 0;
};

// Checks one outcome against the list: an unlisted failure or a listed
// pass is a test failure.
void account(Tally& tally, std::map<std::string, std::string> const& known, std::set<std::string>& seen,
    std::string const& key, std::string const& problem)
{
    ++tally.total;
    bool listed = known.contains(key);
    if (listed)
        seen.insert(key);
    if (problem.empty()) {
        ++tally.passed;
        EXPECT_FALSE(listed) << "listed in known_failures.txt but passes: " << key;
        return;
    }
    if (listed) {
        ++tally.known;
        return;
    }
    ADD_FAILURE() << key << "\n  " << problem;
}

void report(char const* file, Tally const& tally)
{
    double rate = tally.total ? 100.0 * tally.passed / tally.total : 0.0;
    std::printf("%s: %d of %d entries pass (%.2f%%), %d known failures\n", file, tally.passed, tally.total, rate, tally.known);
    ::testing::Test::RecordProperty(std::string(file) + "_passed", tally.passed);
    ::testing::Test::RecordProperty(std::string(file) + "_total", tally.total);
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
    std::map<std::string, std::string> m_known = read_known_failures();
    std::set<std::string> m_seen;

    // Every listed entry of `file` must be one the test came across.
    void expect_no_stale_entries(std::string const& file)
    {
        std::string prefix = json::array({ file }).dump();
        prefix.pop_back();
        for (auto const& [key, reason] : m_known) {
            if (key.starts_with(prefix + ",")) {
                EXPECT_TRUE(m_seen.contains(key)) << "known_failures.txt lists an entry that is not in " << file << ": " << key;
            }
        }
    }
};

TEST_F(Conformance, UrlTestData)
{
    json const data = read_json(shared_dir() + "/testdata/wpt-url/urltestdata.json");
    Tally tally;
    int not_idempotent = 0;
    for (auto const& entry : data) {
        if (!entry.is_object())
            continue;
        std::string const input = entry.at("input").get<std::string>();
        json const base_text = entry.value("base", json());
        std::string const key = entry_key("urltestdata.json", entry.at("input"), base_text);
        std::string problem;

        std::optional<vostrel::Result<vostrel::URL>> base;
        if (!base_text.is_null())
            base = parse_exact(base_text.get<std::string>());
        bool const expect_failure = entry.contains("failure") && entry.at("failure") == json(true);
        if (base && !base->ok()) {
            // The constructor with a base that does not parse fails as well.
            if (!expect_failure)
                problem = "base does not parse: " + base->error().message;
        } else {
            auto url = parse_exact(input, base ? &base->value() : nullptr);
            if (expect_failure && url.ok())
                problem = "expected failure, got " + url->href();
            else if (!expect_failure && !url.ok())
                problem = "expected " + entry.value("href", std::string()) + ", got failure: " + url.error().message;
            else if (url.ok())
                problem = compare_url(entry, *url);
            if (!url.ok()) {
                EXPECT_EQ(url.error().kind, vostrel::ErrorKind::Url) << key;
            }
            if (url.ok()) {
                auto again = parse_exact(url->href());
                if (!again.ok() || again->href() != url->href()) {
                    ++not_idempotent;
                    ADD_FAILURE() << key << ": parsing the href " << url->href() << " again gives "
                                  << (again.ok() ? again->href() : again.error().message);
                }
            }
        }
        account(tally, m_known, m_seen, key, problem);
    }
    report("urltestdata.json", tally);
    EXPECT_EQ(not_idempotent, 0);
    EXPECT_GE(tally.passed * 100, tally.total * 99) << "fewer than 99% of urltestdata.json pass";
    expect_no_stale_entries("urltestdata.json");
}

// toascii.json is run as the web-platform-tests run it through the URL
// constructor: "https://" + input + "/x" must give the host `output`, or fail
// when `output` is null.
TEST_F(Conformance, ToAscii)
{
    json const data = read_json(shared_dir() + "/testdata/wpt-url/toascii.json");
    Tally tally;
    for (auto const& entry : data) {
        if (!entry.is_object())
            continue;
        std::string const input = entry.at("input").get<std::string>();
        std::string const key = entry_key("toascii.json", entry.at("input"), json());
        auto url = parse_exact("https://" + input + "/x");
        std::string problem;
        if (entry.at("output").is_null()) {
            if (url.ok())
                problem = "expected failure, got host " + json(url->host()).dump();
        } else {
            std::string const expected = entry.at("output").get<std::string>();
            if (!url.ok())
                problem = "expected " + json(expected).dump() + ", got failure: " + url.error().message;
            else if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x"
                || url->href() != "https://" + expected + "/x")
                problem = "expected " + json(expected).dump() + ", got " + json(url->href()).dump();
        }
        account(tally, m_known, m_seen, key, problem);
    }
    report("toascii.json", tally);
    expect_no_stale_entries("toascii.json");
}

// percent-encoding.json, UTF-8 only (the one encoding a URL has here): the
// input placed in a query and in a fragment.
TEST_F(Conformance, PercentEncoding)
{
    json const data = read_json(shared_dir() + "/testdata/wpt-url/percent-encoding.json");
    Tally tally;
    for (auto const& entry : data) {
        if (!entry.is_object())
            continue;
        std::string const input = entry.at("input").get<std::string>();
        std::string const expected = entry.at("output").at("utf-8").get<std::string>();
        std::string const key = entry_key("percent-encoding.json", entry.at("input"), json());
        auto url = parse_exact("https://doesnotmatter.invalid/?" + input + "#" + input);
        std::string problem;
        if (!url.ok())
            problem = "failure: " + url.error().message;
        else if (url->search() != "?" + expected || url->hash() != "#" + expected)
            problem = "got search " + json(url->search()).dump() + " and hash " + json(url->hash()).dump();
        account(tally, m_known, m_seen, key, problem);
    }
    report("percent-encoding.json", tally);
    EXPECT_EQ(tally.passed, tally.total);
    expect_no_stale_entries("percent-encoding.json");
}

}
