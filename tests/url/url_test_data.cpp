#include "tests/url/url_test_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vostrel::url_test {

using nlohmann::json;

namespace {

std::optional<unsigned> hex4(std::string const& text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Rewrites every "\uD800".."\uDFFF" escape that is not half of a pair as
// "\uFFFD". Backslashes occur only inside JSON strings, so no string
// tracking is needed beyond skipping each escape whole.
std::string replace_lone_surrogates(std::string const& text)
{
    std::string output;
    output.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            output += text[i];
            continue;
        }
        if (text[i + 1] != 'u') {
            output.append(text, i, 2);
            ++i;
            continue;
        }
        auto unit = hex4(text, i + 2);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            output.append(text, i, 2);
            ++i;
            continue;
        }
        bool paired = false;
        if (*unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            auto next = hex4(text, i + 8);
            paired = next && *next >= 0xDC00 && *next <= 0xDFFF;
        }
        if (paired) {
            output.append(text, i, 12);
            i += 11;
        } else {
            output += "\\uFFFD";
            i += 5;
        }
    }
    return output;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The web-platform-tests' encodeHostEndingCodePoints: ":", "/", "?", "#"
// and "\" would end the host, so they are percent-encoded for the host
// parser to see them.
std::string encode_host_ending(std::string const& input)
{
    std::string output;
    for (char c : input) {
        switch (c) {
        case ':': output += "%3A"; break;
        case '/': output += "%2F"; break;
        case '?': output += "%3F"; break;
        case '#': output += "%23"; break;
        case '\\': output += "%5C"; break;
        default: output += c;
        }
    }
    return output;
}

}

std::filesystem::path test_dir()
{
    if (char const* dir = std::getenv("VOSTREL_SOURCE_DIR"))
        return std::filesystem::path(dir) / "tests" / "url";
    return VOSTREL_URL_TEST_DIR;
}

json read_data(std::string const& file)
{
    return json::parse(replace_lone_surrogates(read_file(test_dir() / "data" / file)));
}

std::string entry_key(std::string const& file, json const& input, json const& base)
{
    return json::array({ file, input, base }).dump();
}

std::map<std::string, std::string> read_known_failures()
{
    std::map<std::string, std::string> known;
    std::istringstream stream(read_file(test_dir() / "known_failures.txt"));
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto entry = json::parse(line);
        known[entry_key(entry.at(0), entry.at(1), entry.at(2))] = entry.at(3).get<std::string>();
    }
    return known;
}

std::vector<DataCase> url_cases()
{
    std::vector<DataCase> cases;
    for (auto const& entry : read_data("urltestdata.json")) {
        if (!entry.is_object())
            continue;
        json const base = entry.value("base", json());
        DataCase data_case { "urltestdata.json", entry_key("urltestdata.json", entry.at("input"), base), entry,
            entry.at("input").get<std::string>(), std::nullopt, std::nullopt };
        if (base.is_string())
            data_case.base = base.get<std::string>();
        if (!(entry.contains("failure") && entry.at("failure") == json(true)))
            data_case.href = entry.at("href").get<std::string>();
        cases.push_back(std::move(data_case));
    }
    return cases;
}

std::vector<DataCase> host_cases(std::string const& file)
{
    bool const idna_test = file == "IdnaTestV2.json";
    std::vector<DataCase> cases;
    for (auto const& entry : read_data(file)) {
        if (!entry.is_object())
            continue;
        std::string input = entry.at("input").get<std::string>();
        if (idna_test) {
            // "cannot test empty string input through new URL()"
            if (input.empty())
                continue;
            input = encode_host_ending(input);
        }
        DataCase data_case { file, entry_key(file, entry.at("input"), json()), entry, "https://" + input + "/x",
            std::nullopt, std::nullopt };
        if (!entry.at("output").is_null())
            data_case.href = "https://" + entry.at("output").get<std::string>() + "/x";
        cases.push_back(std::move(data_case));
    }
    return cases;
}

}
