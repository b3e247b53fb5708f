// vostrel-tool verify PACKAGE SIGNATURE [--public-key KEY] [--version VERSION]
//
// Verifies an update package as the updater does before installing it and
// prints "verified", or the verification's error text (exit status 1).
// SIGNATURE and KEY are minisign files (whatever their first line), their
// Base64 text, or for KEY the key line alone as `minisign -P` takes it;
// without --public-key the built-in key is used; --version is the version
// the update endpoint announces, which the signed version must match. The
// package is read through a memory map, never copied whole.

#include "tools/vostrel-tool/command.h"
#include "tools/vostrel-tool/signing_inputs.h"

#include <cstdio>
#include <string>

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
    auto parsed = vostrel::tool::parse_signing_arguments(arguments, 2);
    if (!parsed)
        return usage();
    auto package = vostrel::tool::read_verified_package(*parsed);
    if (!package.ok())
        return fail(package.error().message);
    std::puts("verified");
    return 0;
}

vostrel::tool::Registration registration { { "verify", "verify PACKAGE SIGNATURE [--public-key KEY] [--version VERSION]", run_verify } };

}
