// vostrel-tool release-manifest --version VERSION --url URL --signature FILE
//     [--notes TEXT | --notes-file FILE] [--pub-date DATE] [--platform KEY] [--output FILE]
//
// Writes the update manifest that announces one release: its version, the
// notes, the publication time (RFC 3339; now, in UTC, when not given), and
// a `platforms` entry (by default "linux-" and this build's architecture)
// with the package URL and the Base64 of its minisign signature file.
// Checks what the update check would refuse: the version, the URL and the
// date. Writes to standard output without --output.

#include "base/encoding/utf8.h"
#include "base/url/url.h"
#include "base/version/rfc3339.h"
#include "base/version/semver.h"
#include "src/update/settings.h"
#include "tools/vostrel-tool/command.h"
#include "tools/vostrel-tool/signing_inputs.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

int usage()
{
    std::fputs("usage: vostrel-tool release-manifest --version VERSION --url URL --signature FILE\n"
               "           [--notes TEXT | --notes-file FILE] [--pub-date DATE] [--platform KEY] [--output FILE]\n",
        stderr);
    return 2;
}

int fail(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

std::string now_rfc3339()
{
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

int run_release_manifest(std::span<char const* const> arguments)
{
    std::optional<std::string> version, url, signature_argument, notes, notes_file, pub_date, output;
    std::string platform = std::string(vostrel::update::default_target) + "-" + std::string(vostrel::update::build_arch());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (i + 1 >= arguments.size())
            return usage();
        std::string value = arguments[++i];
        if (argument == "--version")
            version = value;
        else if (argument == "--url")
            url = value;
        else if (argument == "--signature")
            signature_argument = value;
        else if (argument == "--notes")
            notes = value;
        else if (argument == "--notes-file")
            notes_file = value;
        else if (argument == "--pub-date")
            pub_date = value;
        else if (argument == "--platform")
            platform = value;
        else if (argument == "--output")
            output = value;
        else
            return usage();
    }
    if (!version || !url || !signature_argument || (notes && notes_file))
        return usage();

    std::string_view bare_version = *version;
    while (bare_version.starts_with('v'))
        bare_version.remove_prefix(1);
    auto parsed_version = vostrel::SemVer::parse(bare_version);
    if (!parsed_version.ok())
        return fail("invalid version " + *version + ": " + parsed_version.error().message);
    auto parsed_url = vostrel::URL::parse(*url);
    if (!parsed_url.ok())
        return fail("invalid URL " + *url + ": " + parsed_url.error().message);
    std::string date = pub_date ? *pub_date : now_rfc3339();
    if (auto parsed_date = vostrel::parse_rfc3339(date); !parsed_date.ok())
        return fail("invalid value for `pub_date`: " + parsed_date.error().message);
    auto signature = vostrel::tool::minisign_base64_argument(*signature_argument, vostrel::tool::MinisignKind::Signature);
    if (!signature.ok())
        return fail(signature.error().message);
    if (notes_file) {
        std::ifstream stream(*notes_file, std::ios::binary);
        if (!stream)
            return fail("could not read " + *notes_file);
        std::ostringstream text;
        text << stream.rdbuf();
        notes = text.str();
    }

    // A manifest is JSON, which holds only UTF-8 text.
    for (auto const& [option, text] : { std::pair { notes_file ? "--notes-file" : "--notes", notes.value_or("") }, std::pair { "--platform", platform }, std::pair { "--signature", *signature } }) {
        if (!vostrel::encoding::is_valid_utf8(text))
            return fail(std::string("the text of ") + option + " is not UTF-8");
    }

    nlohmann::ordered_json manifest;
    manifest["version"] = parsed_version->to_string();
    manifest["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
    manifest["pub_date"] = date;
    manifest["platforms"][platform] = { { "signature", *signature }, { "url", parsed_url->href() } };
    std::string text = manifest.dump(2) + "\n";
    if (!output) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    std::ofstream stream(*output, std::ios::binary | std::ios::trunc);
    stream << text;
    if (!stream)
        return fail("could not write " + *output);
    return 0;
}

vostrel::tool::Registration registration { { "release-manifest",
    "release-manifest --version VERSION --url URL --signature FILE [--notes TEXT | --notes-file FILE] [--pub-date DATE] [--platform KEY] [--output FILE]",
    run_release_manifest } };

}
