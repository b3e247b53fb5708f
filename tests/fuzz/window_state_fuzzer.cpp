// libFuzzer target for the window-state file's reader: any bytes give
// records or none, never a crash; what is read is what a JSON parser sees in
// the text; records written and read again are the same records, and are
// written again as the same text.

#include "shell/plugins/window_state_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using vostrel::shell::plugins::WindowRecord;
using vostrel::shell::plugins::WindowRecords;

[[noreturn]] void fail(char const* what, std::string_view input)
{
    std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

// The record as a JSON parser sees it: each of the ten members there, with
// the value read.
bool agrees(nlohmann::json const& value, WindowRecord const& record)
{
    if (!value.is_object())
        return false;
    auto same = [&](char const* name, auto expected) {
        auto found = value.find(name);
        if (found == value.end())
            return false;
        if constexpr (std::is_same_v<decltype(expected), bool>)
            return found->is_boolean() && found->get<bool>() == expected;
        else
            return found->is_number_integer() && found->get<std::int64_t>() == static_cast<std::int64_t>(expected);
    };
    return same("width", record.width) && same("height", record.height) && same("x", record.x) && same("y", record.y)
        && same("prev_x", record.prev_x) && same("prev_y", record.prev_y) && same("maximized", record.maximized)
        && same("visible", record.visible) && same("decorated", record.decorated) && same("fullscreen", record.fullscreen);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    WindowRecords records = vostrel::shell::plugins::parse_window_state(input);

    nlohmann::json document;
    bool parsed = true;
    try {
        document = nlohmann::json::parse(input);
    } catch (nlohmann::json::exception const&) {
        parsed = false;
    }
    if (!records.empty()) {
        if (!parsed || !document.is_object())
            fail("records read from text that is not one JSON object", input);
        for (auto const& [label, record] : records) {
            auto found = document.find(label);
            if (found == document.end() || !agrees(*found, record))
                fail("a record differs from what the JSON parser sees", input);
        }
        if (document.size() != records.size())
            fail("a label was left out", input);
    }

    auto text = vostrel::shell::plugins::serialize_window_state(records);
    auto again = vostrel::shell::plugins::parse_window_state(text);
    if (again != records)
        fail("written records read back differently", input);
    if (vostrel::shell::plugins::serialize_window_state(again) != text)
        fail("written records written again differently", input);
    return 0;
}
