// vostrel-tool install PACKAGE SIGNATURE LOCATION [--public-key KEY] [--version VERSION]
//
// Verifies an update package (as `vostrel-tool verify` does), then installs
// it over LOCATION exactly as the updater does: where the user may not
// replace LOCATION, pkexec runs LOCATION's update helper, which verifies the
// package again with the key built into it and installs it as the
// administrator. Prints "installed", or the error text and where the old bundle
// now lies (exit status 1).

#include "src/update/install.h"
#include "src/update/verify.h"
#include "tools/vostrel-tool/command.h"
#include "tools/vostrel-tool/signing_inputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int usage()
{
    std::fputs("usage: vostrel-tool install PACKAGE SIGNATURE LOCATION [--public-key KEY] [--version VERSION]\n", stderr);
    return 2;
}

int fail(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int run_install(std::span<char const* const> arguments)
{
    auto parsed = vostrel::tool::parse_signing_arguments(arguments, 3);
    if (!parsed)
        return usage();
    auto package = vostrel::tool::read_verified_package(*parsed);
    if (!package.ok())
        return fail(package.error().message);
    // The updater's install locations are absolute; so is this one.
    std::error_code error;
    auto location = std::filesystem::absolute(parsed->positional[2], error).lexically_normal();
    if (location.has_filename() == false)
        location = location.parent_path();
    // Where the user may not replace LOCATION, its bundle's update helper
    // verifies the package again as the administrator, with its own key,
    // for the version given or, without --version, the one the (verified)
    // signature names.
    auto signature = vostrel::tool::minisign_base64_argument(parsed->positional[1], vostrel::tool::MinisignKind::Signature);
    if (!signature.ok())
        return fail(signature.error().message);
    vostrel::update::AdministratorInputs inputs { *signature, parsed->version.value_or(vostrel::update::signed_version(*signature).value_or("")) };
    auto installed = vostrel::update::install_package(*package, location, vostrel::update::pkexec_runner(), inputs);
    if (installed.ok()) {
        std::puts("installed");
        return 0;
    }
    std::fprintf(stderr, "%s\n", installed.error().message.c_str());
    // The rescue's own text names where the old bundle went; otherwise it
    // is where it was, if anything is there.
    struct stat status {};
    if (installed.error().message.find("which was left at ") == std::string::npos && lstat(location.c_str(), &status) == 0)
        std::fprintf(stderr, "the previous app is at %s\n", location.c_str());
    return 1;
}

vostrel::tool::Registration registration { { "install", "install PACKAGE SIGNATURE LOCATION [--public-key KEY] [--version VERSION]", run_install } };

}
