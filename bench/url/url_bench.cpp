// Parses every input of urltestdata.json (against its base, when it has
// one, the base parsed on every call as `new URL(input, base)` parses it)
// many times and prints the time per URL, for all inputs and for the inputs
// without a base that parse; also the time per URL of the program's own
// kinds of URL, and of the URLs "https://{input}/x" of toascii.json's inputs
// with non-ASCII code points, whose hosts go through ICU. Each figure is
// measured in several samples; the best and the median are printed, the
// best being the one least disturbed by other work on the machine.
//
// Beside it, when `node` is on the PATH, the same work in Node
// (node_url_bench.js: `new URL(input, base)`, the same sets and rounds),
// the samples interleaved (one of ours, one of Node's, ...), and the ratios
// of the best and of the median figures, ours to Node's.
//
// Usage: url_bench [DATA_DIR] [ROUNDS] [SAMPLES]
// DATA_DIR (with urltestdata.json and toascii.json) defaults to
// tests/url/data of $VOSTREL_SOURCE_DIR, else of the source tree the
// benchmark was built from.

#include "base/url/url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Input {
    std::string text;
    std::optional<std::string> base;
};

struct Set {
    std::string name;
    std::vector<Input> inputs;
    int rounds;
};

struct Figures {
    double best;
    double median;
};

std::size_t sink = 0;

double nanoseconds_per_url(std::vector<Input> const& inputs, int rounds)
{
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (auto const& input : inputs) {
            if (input.base) {
                auto base = vostrel::URL::parse(*input.base);
                if (!base) {
                    sink += 1;
                    continue;
                }
                auto url = vostrel::URL::parse(input.text, &*base);
                sink += url.ok() ? url->href().size() : 1;
            } else {
                auto url = vostrel::URL::parse(input.text);
                sink += url.ok() ? url->href().size() : 1;
            }
        }
    }
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return elapsed / (static_cast<double>(rounds) * static_cast<double>(inputs.size()));
}

Figures best_and_median(std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    return { figures.front(), figures[figures.size() / 2] };
}

std::optional<std::string> find_on_path(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Writes the sets for node_url_bench.js into a temporary file; its path.
std::optional<std::string> write_sets_for_node(std::vector<Set> const& sets)
{
    nlohmann::json list = nlohmann::json::array();
    for (auto const& set : sets) {
        nlohmann::json inputs = nlohmann::json::array();
        for (auto const& input : set.inputs)
            inputs.push_back({ input.text, input.base ? nlohmann::json(*input.base) : nlohmann::json(nullptr) });
        list.push_back({ { "name", set.name }, { "rounds", set.rounds }, { "inputs", std::move(inputs) } });
    }
    char path[] = "/tmp/url-bench-sets-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return std::nullopt;
    close(fd);
    std::ofstream(path) << list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(path);
}

// One sample of each set in a Node process of its own (after its warm-up
// sample): nanoseconds per URL by set name, or nothing when it failed.
std::optional<std::map<std::string, double>> sample_in_node(std::string const& node, std::string const& sets_file, std::size_t set_count)
{
    std::string command = node + " " VOSTREL_NODE_URL_BENCH " " + sets_file + " 1";
    std::map<std::string, double> figures;
    if (FILE* output = popen(command.c_str(), "r")) {
        std::array<char, 512> line {};
        while (std::fgets(line.data(), line.size(), output)) {
            std::istringstream fields(line.data());
            std::string name;
            Figures f {};
            if (std::getline(fields, name, '\t') && fields >> f.best >> f.median)
                figures[name] = f.best;
        }
        pclose(output);
    }
    if (figures.size() != set_count)
        return std::nullopt;
    return figures;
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
            input.base = entry.at("base").get<std::string>();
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

    std::vector<Set> sets {
        { "all inputs", std::move(all), rounds },
        { "absolute, valid (" + std::to_string(absolute.size()) + ")", std::move(absolute), rounds },
        { "the program's own URLs", std::move(program_urls), rounds * 100 },
        { "toascii.json, non-ASCII (" + std::to_string(international.size()) + ")", std::move(international), rounds * 10 },
    };
    (void)nanoseconds_per_url(sets[0].inputs, 5);
    std::printf("%s/urltestdata.json: %zu inputs (%zu bytes), %d rounds, %d samples; bases parsed on every call\n", dir.c_str(),
        sets[0].inputs.size(), bytes, rounds, samples);
    auto node = find_on_path("node");
    std::optional<std::string> sets_file;
    if (!node)
        std::printf("node is not on the PATH: no comparison\n");
    else if (!(sets_file = write_sets_for_node(sets)))
        node.reset();
    // Samples interleaved: one of ours for every set, then one of Node's.
    std::vector<std::vector<double>> ours(sets.size()), theirs(sets.size());
    for (int sample = 0; sample < samples; ++sample) {
        for (std::size_t i = 0; i < sets.size(); ++i)
            ours[i].push_back(nanoseconds_per_url(sets[i].inputs, sets[i].rounds));
        if (!node)
            continue;
        auto figures = sample_in_node(*node, *sets_file, sets.size());
        if (!figures) {
            std::printf("node did not measure every set: no comparison\n");
            node.reset();
            continue;
        }
        for (std::size_t i = 0; i < sets.size(); ++i)
            theirs[i].push_back(figures->at(sets[i].name));
    }
    if (sets_file)
        unlink(sets_file->c_str());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        auto f = best_and_median(ours[i]);
        std::printf("  %-30s %8.1f ns per URL (best), %8.1f (median)\n", (sets[i].name + ":").c_str(), f.best, f.median);
    }
    if (node) {
        std::printf("node, new URL(input, base), the same work, its samples interleaved with ours:\n");
        for (std::size_t i = 0; i < sets.size(); ++i) {
            auto f = best_and_median(ours[i]), t = best_and_median(theirs[i]);
            std::printf("  %-30s %8.1f ns per URL (best), %8.1f (median); ours / node: %.2fx (best), %.2fx (median)\n",
                (sets[i].name + ":").c_str(), t.best, t.median, f.best / t.best, f.median / t.median);
        }
    }
    return sink == 0 ? 1 : 0;
}
