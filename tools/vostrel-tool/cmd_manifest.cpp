// vostrel-tool manifest FILE [--current VERSION] [--target TARGET]
//
// Reads an update manifest as the update check reads an endpoint's answer
// and prints what the check would conclude: the update record as JSON, "no
// update", or the check's error text (exit status 1).

#include "config/config.h"
#include "src/update/updater.h"
#include "tools/vostrel-tool/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

int fail(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int usage()
{
    std::fputs("usage: vostrel-tool manifest FILE [--current VERSION] [--target TARGET]\n", stderr);
    return 2;
}

int run_manifest(std::span<char const* const> arguments)
{
    std::optional<std::string> file;
    std::string current = std::string(vostrel::config::version);
    std::optional<std::string> target;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--current" && i + 1 < arguments.size()) {
            current = arguments[++i];
        } else if (argument == "--target" && i + 1 < arguments.size()) {
            target = std::string(arguments[++i]);
        } else if (!argument.starts_with("--") && !file) {
            file = std::string(argument);
        } else {
            return usage();
        }
    }
    if (!file)
        return usage();

    // Read at most one byte past the limit, as the check does.
    std::FILE* stream = std::fopen(file->c_str(), "rb");
    if (!stream)
        return fail("could not read " + *file + ": " + std::strerror(errno));
    std::string text(vostrel::update::manifest_size_limit + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), stream));
    bool read_failed = std::ferror(stream) != 0;
    int read_error = errno;
    std::fclose(stream);
    if (read_failed)
        return fail("could not read " + *file + ": " + std::strerror(read_error));
    if (text.size() > vostrel::update::manifest_size_limit)
        return fail("the update manifest is larger than 4 MiB");

    auto current_version = vostrel::SemVer::parse(current);
    if (!current_version.ok())
        return fail("invalid --current version: " + current_version.error().message);

    auto settings = vostrel::update::updater_settings_from_config();
    if (!settings.ok())
        return fail(settings.error().message);
    settings->target = target;
    // The tool reads manifests anywhere; it installs nothing, so its own
    // directory need not be a bundle.
    auto executable = vostrel::update::running_executable_path();
    if (!executable.ok())
        return fail(executable.error().message);
    auto updater = vostrel::update::Updater::create_without_bundle(settings.release_value(), current_version.release_value(), *executable);
    if (!updater.ok())
        return fail(updater.error().message);

    // The same steps as the check after a successful answer.
    auto document = vostrel::update::decode_manifest(text);
    if (!document.ok())
        return fail(document.error().message);
    auto manifest = vostrel::update::read_manifest(*document);
    if (!manifest.ok())
        return fail(manifest.error().message);
    if (!updater->qualifies(manifest->version)) {
        std::puts("no update");
        return 0;
    }
    auto entry = updater->choose_platform(*manifest);
    if (!entry.ok())
        return fail(entry.error().message);
    auto record = updater->make_record(*manifest, *entry, std::move(document->value));

    nlohmann::ordered_json out;
    out["current_version"] = record.current_version;
    out["version"] = record.version;
    out["date"] = record.date ? nlohmann::ordered_json(record.date->to_string()) : nlohmann::ordered_json(nullptr);
    out["body"] = record.body ? nlohmann::ordered_json(*record.body) : nlohmann::ordered_json(nullptr);
    out["download_url"] = record.download_url.href();
    out["signature"] = record.signature;
    out["install_location"] = record.install_location.string();
    std::puts(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return 0;
}

vostrel::tool::Registration registration {
    { "manifest", "manifest FILE [--current VERSION] [--target TARGET]", run_manifest },
};

}
