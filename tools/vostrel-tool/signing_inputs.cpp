#include "tools/vostrel-tool/signing_inputs.h"

#include "base/encoding/base64.h"
#include "config/config.h"
#include "src/update/verify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vostrel::tool {

namespace {

Result<std::string> read_text(std::filesystem::path const& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Error { ErrorKind::Io, "could not read " + path.string() + ": " + std::strerror(errno) };
    std::string contents;
    char buffer[1 << 16];
    std::size_t size = 0;
    while ((size = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, size);
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return Error { ErrorKind::Io, "could not read " + path.string() };
    return contents;
}

std::string trimmed(std::string text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start]))
        ++start;
    return text.substr(start);
}

}

Result<std::vector<std::uint8_t>> read_package(std::filesystem::path const& path)
{
    auto text = read_text(path);
    if (!text.ok())
        return text.release_error();
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

Result<std::string> minisign_base64_argument(std::string const& argument)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(argument, error))
        return trimmed(argument);
    auto text = read_text(argument);
    if (!text.ok())
        return text.release_error();
    if (text->starts_with("untrusted comment:"))
        return encoding::encode_base64(*text);
    return trimmed(*text);
}

std::optional<SigningArguments> parse_signing_arguments(std::span<char const* const> arguments, std::size_t positional_count)
{
    SigningArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--public-key" && i + 1 < arguments.size())
            parsed.public_key = arguments[++i];
        else if (argument == "--version" && i + 1 < arguments.size())
            parsed.version = arguments[++i];
        else if (argument.starts_with("--"))
            return std::nullopt;
        else
            parsed.positional.emplace_back(argument);
    }
    if (parsed.positional.size() != positional_count)
        return std::nullopt;
    return parsed;
}

Result<std::vector<std::uint8_t>> read_verified_package(SigningArguments const& arguments)
{
    auto package = read_package(arguments.positional.at(0));
    if (!package.ok())
        return package;
    auto signature = minisign_base64_argument(arguments.positional.at(1));
    if (!signature.ok())
        return signature.release_error();
    std::string key(config::update_public_key);
    if (arguments.public_key) {
        auto given = minisign_base64_argument(*arguments.public_key);
        if (!given.ok())
            return given.release_error();
        key = given.release_value();
    }
    std::optional<std::string_view> announced;
    if (arguments.version)
        announced = *arguments.version;
    if (auto verified = update::verify_package(*package, { *signature, key, announced, update::SignedVersionRule::Optional }); !verified.ok())
        return verified.release_error();
    return package;
}

}
