#include "tools/vostrel-tool/signing_inputs.h"

#include "base/encoding/base64.h"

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

}
