// Parses every input of urltestdata.json (against its base, when it has
// one) many times and prints the time per URL, for all inputs and for the
// inputs without a base that parse; also the time per URL of the program's
// own kinds of URL, and of the URLs "https://{input}/x" of toascii.json's
// inputs with non-ASCII code points, whose hosts go through ICU. Each figure
// is measured in several samples; the best and the median are printed, the
// best being the one least disturbed by other work on the machine.
//
// Usage: url_bench [DATA_DIR] [ROUNDS] [SAMPLES]
// DATA_DIR (with urltestdata.json and toascii.json) defaults to
// tests/url/data of $VOSTREL_SOURCE_DIR, else of the source tree the
// benchmark was built from.

#include "base/url/url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

void measure(char const* label, std::vector<Input> const& inputs, int rounds, int samples)
{
    std::vector<double> figures;
    for (int sample = 0; sample < samples; ++sample)
        figures.push_back(nanoseconds_per_url(inputs, rounds));
    std::sort(figures.begin(), figures.end());
    std::printf("  %-28s %8.1f ns per URL (best), %8.1f (median)\n", label, figures.front(), figures[figures.size() / 2]);
}

std::optional<nlohmann::json> read_json(std::string const& path)
{
    std::ifstream stream(path);
    if (!stream) {
        std::fprintf(stderr, "url_bench: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(stream);
    } catch (nlohmann::json::exception const& error) {
        std::fprintf(stderr, "url_bench: %s: %s\n", path.c_str(), error.what());
        return std::nullopt;
    }
}

bool is_ascii(std::string const& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}

int main(int argc, char** argv)
{
    std::string dir = VOSTREL_DEFAULT_URL_TEST_DATA_DIR;
    if (char const* source_dir = std::getenv("VOSTREL_SOURCE_DIR"))
        dir = std::string(source_dir) + "/tests/url/data";
    if (argc > 1)
        dir = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds <= 0)
        rounds = 200;
    int samples = argc > 3 ? std::atoi(argv[3]) : 9;
    if (samples <= 0)
        samples = 9;

    auto data = read_json(dir + "/urltestdata.json");
    auto host_data = read_json(dir + "/toascii.json");
    if (!data || !host_data)
        return 1;

    std::vector<Input> all;
    std::vector<Input> absolute;
    std::size_t bytes = 0;
    for (auto const& entry : *data) {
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
    std::vector<Input> international;
    for (auto const& entry : *host_data) {
        if (entry.is_object() && !is_ascii(entry.at("input").get<std::string>()))
            international.push_back({ "https://" + entry.at("input").get<std::string>() + "/x", std::nullopt });
    }
    std::vector<Input> program_urls;
    for (char const* text : { "https://app.vostrel.com/dashboard", "https://app.vostrel.com/app/handoff?ticket=abc_DEF-12.3&to=%2F",
             "vostrel-desktop://auth?ticket=abc_DEF-12.3", "vostrel-desktop://return", "https://accounts.app.vostrel.com/sign-in?redirect_url=x",
             "https://app.vostrel.com/downloads/desktop/latest.json" })
        program_urls.push_back({ text, std::nullopt });

    (void)nanoseconds_per_url(all, 5);
    std::printf("%s/urltestdata.json: %zu inputs (%zu bytes), %d rounds, %d samples\n", dir.c_str(), all.size(), bytes, rounds, samples);
    measure("all inputs:", all, rounds, samples);
    measure(("absolute, valid (" + std::to_string(absolute.size()) + "):").c_str(), absolute, rounds, samples);
    measure("the program's own URLs:", program_urls, rounds * 100, samples);
    measure(("toascii.json, non-ASCII (" + std::to_string(international.size()) + "):").c_str(), international, rounds * 10, samples);
    return sink == 0 ? 1 : 0;
}
