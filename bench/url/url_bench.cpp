// Parses every input of urltestdata.json (against its base, when it has
// one) many times and prints the mean time per URL, for all inputs and for
// the inputs without a base that parse; also the time per URL of the
// program's own kinds of URL.
//
// Usage: url_bench [SHARED_DIR] [ROUNDS]
// SHARED_DIR defaults to $VOSTREL_SHARED_DIR, else the build's shared folder.

#include "base/url/url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string text;
    std::optional<vostrel::URL> base;
};

std::size_t sink = 0;

double nanoseconds_per_url(std::vector<Input> const& inputs, int rounds)
{
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (auto const& input : inputs) {
            auto url = vostrel::URL::parse(input.text, input.base ? &*input.base : nullptr);
            sink += url.ok() ? url->href().size() : 1;
        }
    }
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return elapsed / (static_cast<double>(rounds) * static_cast<double>(inputs.size()));
}

}

int main(int argc, char** argv)
{
    std::string shared_dir = VOSTREL_DEFAULT_SHARED_DIR;
    if (char const* from_environment = std::getenv("VOSTREL_SHARED_DIR"))
        shared_dir = from_environment;
    if (argc > 1)
        shared_dir = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds <= 0)
        rounds = 200;

    std::ifstream stream(shared_dir + "/testdata/wpt-url/urltestdata.json");
    if (!stream) {
        std::fprintf(stderr, "url_bench: cannot read %s/testdata/wpt-url/urltestdata.json\n", shared_dir.c_str());
        return 1;
    }
    nlohmann::json data;
    try {
        data = nlohmann::json::parse(stream);
    } catch (nlohmann::json::exception const& error) {
        std::fprintf(stderr, "url_bench: %s\n", error.what());
        return 1;
    }

    std::vector<Input> all;
    std::vector<Input> absolute;
    std::size_t bytes = 0;
    for (auto const& entry : data) {
        if (!entry.is_object())
            continue;
        Input input { entry.at("input").get<std::string>(), std::nullopt };
        if (entry.contains("base") && entry.at("base").is_string()) {
            auto base = vostrel::URL::parse(entry.at("base").get<std::string>());
            if (base)
                input.base = base.release_value();
        } else if (vostrel::URL::parse(input.text)) {
            absolute.push_back(input);
        }
        bytes += input.text.size();
        all.push_back(std::move(input));
    }
    std::vector<Input> program_urls;
    for (char const* text : { "https://app.vostrel.com/dashboard", "https://app.vostrel.com/app/handoff?ticket=abc_DEF-12.3&to=%2F",
             "vostrel-desktop://auth?ticket=abc_DEF-12.3", "vostrel-desktop://return", "https://accounts.app.vostrel.com/sign-in?redirect_url=x",
             "https://app.vostrel.com/downloads/desktop/latest.json" })
        program_urls.push_back({ text, std::nullopt });

    (void)nanoseconds_per_url(all, 5);
    std::printf("urltestdata.json inputs: %zu (%zu bytes), %d rounds\n", all.size(), bytes, rounds);
    std::printf("  all inputs:             %8.1f ns per URL\n", nanoseconds_per_url(all, rounds));
    std::printf("  absolute, valid (%3zu):  %8.1f ns per URL\n", absolute.size(), nanoseconds_per_url(absolute, rounds));
    std::printf("  the program's own URLs: %8.1f ns per URL\n", nanoseconds_per_url(program_urls, rounds * 100));
    return sink == 0 ? 1 : 0;
}
