// libFuzzer target for the update manifest reader: any bytes are decoded as
// the check decodes an endpoint's answer and read as a manifest. Whatever
// comes out must be an error of the manifest's kinds or a record, reached in
// bounded stack (the fuzzer runs it on an 8 MiB stack, and AddressSanitizer
// catches an overflow) with the decoded value never deeper than the limit;
// the record is kept, copied and destroyed as the update task would.

#include "src/update/manifest.h"
#include "src/update/updater.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(char const* what, std::string_view detail)
{
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The deepest nesting of `value`, measured without recursion.
std::size_t depth_of(Json const& value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<Json const*, std::size_t>> pending { { &value, 1 } };
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (auto const& child : *current)
            pending.push_back({ &child, depth + 1 });
    }
    return deepest;
}

vostrel::update::Updater const& updater()
{
    static auto const instance = [] {
        vostrel::update::UpdaterSettings settings;
        settings.endpoints.push_back(vostrel::URL::parse("https://app.vostrel.com/downloads/desktop/latest.json").release_value());
        auto created = vostrel::update::Updater::create_without_bundle(std::move(settings), vostrel::SemVer::parse("0.1.0").release_value(),
            "/opt/vostrel-desktop/vostrel-desktop");
        if (!created.ok())
            fail("no updater", created.error().message);
        return created.release_value();
    }();
    return instance;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    auto document = vostrel::update::decode_manifest(body);
    if (!document.ok()) {
        if (document.error().kind != vostrel::ErrorKind::Network || !document.error().message.starts_with("error decoding response body: "))
            fail("a decoding failure of another kind", document.error().message);
        return 0;
    }
    if (depth_of(document->value) > vostrel::update::manifest_nesting_limit)
        fail("nested deeper than the limit", body);
    auto manifest = vostrel::update::read_manifest(*document);
    if (!manifest.ok()) {
        if (manifest.error().kind != vostrel::ErrorKind::Manifest)
            fail("a manifest failure of another kind", manifest.error().message);
        return 0;
    }
    if (manifest->flat.has_value() == manifest->platforms.has_value())
        fail("neither or both of the flat form and platforms", body);
    (void)updater().qualifies(manifest->version);
    auto entry = updater().choose_platform(*manifest);
    if (!entry.ok())
        return 0;
    auto record = updater().make_record(*manifest, *entry, std::move(document->value));
    auto copy = record;
    if (copy.version != manifest->version.to_string())
        fail("the record's version differs from the manifest's", copy.version);
    return 0;
}
