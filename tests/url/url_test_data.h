#pragma once

// The URL Standard's test data in data/ (web-platform-tests, url/resources)
// and known_failures.txt, as the conformance test and the WebKit oracle
// test read them.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::url_test {

// tests/url of the source tree: $VOSTREL_SOURCE_DIR/tests/url when set (as
// CTest sets it), else the folder the test was built from.
std::filesystem::path test_dir();

// A file of data/, parsed. A lone surrogate escape (IdnaTestV2.json has
// some) is read as U+FFFD, as a browser's URL constructor converts its
// argument to a string of scalar values. Throws std::runtime_error when the
// file cannot be read.
nlohmann::json read_data(std::string const& file);

// An entry's key in known_failures.txt: the file name, the input and the
// base (null when none), as one JSON array.
std::string entry_key(std::string const& file, nlohmann::json const& input, nlohmann::json const& base);

// known_failures.txt, key to reason. Lines of the form
//     ["urltestdata.json", "input", "base or null", "reason"]
// blank lines and lines starting with "#" are comments.
std::map<std::string, std::string> read_known_failures();

// One entry of the data as a call of the URL constructor.
struct DataCase {
    std::string file;
    std::string key;
    nlohmann::json entry;
    std::string input;
    std::optional<std::string> base;
    // The href the data expects; nullopt when it expects failure.
    std::optional<std::string> href;
};

// urltestdata.json as it is; toascii.json and IdnaTestV2.json as the
// web-platform-tests run them, "https://" + input + "/x" expecting
// "https://" + output + "/x" (IdnaTestV2.json's inputs with the code
// points that would end the host percent-encoded, its empty input left
// out).
std::vector<DataCase> url_cases();
std::vector<DataCase> host_cases(std::string const& file);

}
