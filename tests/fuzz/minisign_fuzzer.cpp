// libFuzzer target for the minisign signature and key readers: arbitrary
// signature and public-key files (and their Base64 texts, and the text forms
// vostrel-tool accepts) are verified against an arbitrary package, from
// memory and from a file. Nothing may crash or reach undefined behaviour,
// every failure has the signature kind, and the file and memory roads agree.

#include "base/encoding/base64.h"
#include "src/update/package_file.h"
#include "src/update/verify.h"
#include "tools/vostrel-tool/signing_inputs.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

[[noreturn]] void fail(char const* what, std::string const& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

std::string verify_text(vostrel::Result<void> const& result)
{
    if (result.ok())
        return "ok";
    if (result.error().kind != vostrel::ErrorKind::Signature)
        fail("a verification failure of another kind", result.error().message);
    return result.error().message;
}

// A scratch file for the package, removed when the fuzzer ends.
std::filesystem::path const& scratch_file()
{
    // Never destroyed: the clean-up at exit still needs it.
    static std::filesystem::path const* const path = [] {
        auto pattern = (std::filesystem::temp_directory_path() / "vostrel-minisign-fuzz-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd < 0)
            fail("mkstemp", pattern);
        ::close(fd);
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove(scratch_file(), error);
        });
        return made;
    }();
    return *path;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto signature_file = input.ConsumeRandomLengthString(1024);
    auto key_file = input.ConsumeRandomLengthString(512);
    auto announced = input.ConsumeRandomLengthString(32);
    auto package = input.ConsumeRemainingBytes<std::uint8_t>();
    using vostrel::update::SignedVersionRule;

    // The files as the manifest and the configuration carry them.
    auto signature = vostrel::encoding::encode_base64(signature_file);
    auto key = vostrel::encoding::encode_base64(key_file);
    auto from_memory = verify_text(vostrel::update::verify_package(package, { signature, key, announced, SignedVersionRule::Required }));

    // The same from a file.
    {
        std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
        if (!file || (!package.empty() && std::fwrite(package.data(), 1, package.size(), file) != package.size()))
            fail("could not write the scratch file", scratch_file().string());
        std::fclose(file);
        auto opened = vostrel::update::PackageFile::open(scratch_file());
        if (!opened.ok())
            fail("could not open the scratch file", opened.error().message);
        auto from_file = verify_text(vostrel::update::verify_package(*opened, { signature, key, announced, SignedVersionRule::Required }));
        if (from_file != from_memory)
            fail("the file and memory verifications disagree", from_file + " / " + from_memory);
    }

    // The raw bytes as Base64 texts, and the text forms the tool reads.
    (void)verify_text(vostrel::update::verify_package(package, { signature_file, key_file, std::nullopt, SignedVersionRule::Optional }));
    auto tool_signature = vostrel::tool::minisign_base64_text(signature_file, vostrel::tool::MinisignKind::Signature, "signature");
    auto tool_key = vostrel::tool::minisign_base64_text(key_file, vostrel::tool::MinisignKind::PublicKey, "key");
    if (tool_signature.ok() && tool_key.ok())
        (void)verify_text(vostrel::update::verify_package(package, { *tool_signature, *tool_key, std::nullopt, SignedVersionRule::Optional }));
    return 0;
}
