// vostrel-tool verify PACKAGE SIGNATURE [--public-key KEY] [--version VERSION]
//
// Verifies an update package as the updater does before installing it and
// prints "verified", or the verification's error text (exit status 1).
// SIGNATURE and KEY are minisign files or their Base64 text; without
// --public-key the built-in key is used; --version is the version the
// update endpoint announces, which the signed version must match.

#include "config/config.h"
#include "src/update/verify.h"
#include "tools/vostrel-tool/command.h"
#include "tools/vostrel-tool/signing_inputs.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fputs("usage: vostrel-tool verify PACKAGE SIGNATURE [--public-key KEY] [--version VERSION]\n", stderr);
    return 2;
}

int fail(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int run_verify(std::span<char const* const> arguments)
{
    std::vector<std::string> positional;
    std::optional<std::string> key_argument;
    std::optional<std::string> version;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--public-key" && i + 1 < arguments.size())
            key_argument = arguments[++i];
        else if (argument == "--version" && i + 1 < arguments.size())
            version = arguments[++i];
        else if (argument.starts_with("--"))
            return usage();
        else
            positional.emplace_back(argument);
    }
    if (positional.size() != 2)
        return usage();

    auto package = vostrel::tool::read_package(positional[0]);
    if (!package.ok())
        return fail(package.error().message);
    auto signature = vostrel::tool::minisign_base64_argument(positional[1]);
    if (!signature.ok())
        return fail(signature.error().message);
    std::string key(vostrel::config::update_public_key);
    if (key_argument) {
        auto given = vostrel::tool::minisign_base64_argument(*key_argument);
        if (!given.ok())
            return fail(given.error().message);
        key = *given;
    }
    std::optional<std::string_view> announced;
    if (version)
        announced = *version;
    auto result = vostrel::update::verify_package(*package, { *signature, key, announced, vostrel::update::SignedVersionRule::Optional });
    if (!result.ok())
        return fail(result.error().message);
    std::puts("verified");
    return 0;
}

vostrel::tool::Registration registration { { "verify", "verify PACKAGE SIGNATURE [--public-key KEY] [--version VERSION]", run_verify } };

}
