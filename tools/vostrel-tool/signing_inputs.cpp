#include "tools/vostrel-tool/signing_inputs.h"

#include "base/encoding/base64.h"
#include "base/encoding/utf8.h"
#include "config/config.h"
#include "src/update/file_descriptor.h"
#include "src/update/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vostrel::tool {

namespace {

// A signature or key file is a few hundred bytes.
constexpr std::size_t minisign_file_size_limit = 1024 * 1024;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

Error read_error(std::string const& path, int error)
{
    return Error { ErrorKind::Io, "could not read " + path + ": " + update::os_error_text(error) };
}

std::string_view trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_base64_text(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!symbol)
            return false;
    }
    return true;
}

// The key line of a public-key file: Base64 of "Ed", the key identifier and
// the key, 42 bytes.
bool is_key_line(std::string_view line)
{
    auto bytes = encoding::decode_base64(line);
    return bytes.ok() && bytes->size() == 42 && (*bytes)[0] == 'E';
}

std::vector<std::string_view> non_blank_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trim(text.substr(0, end));
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The text of a regular file of at most the limit.
Result<std::string> read_small_file(std::string const& path, int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return read_error(path, errno);
    if (S_ISDIR(status.st_mode))
        return read_error(path, EISDIR);
    if (!S_ISREG(status.st_mode))
        return Error { ErrorKind::Io, "could not read " + path + ": it is not a regular file" };
    if (static_cast<std::uint64_t>(status.st_size) > minisign_file_size_limit)
        return Error { ErrorKind::Io, "could not read " + path + ": it is larger than a minisign file can be (1 MiB)" };
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        auto size = ::read(fd, text.data() + done, text.size() - done);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return read_error(path, errno);
        if (size == 0)
            break;
        done += static_cast<std::size_t>(size);
    }
    text.resize(done);
    return text;
}

}

Result<update::PackageFile> read_package(std::filesystem::path const& path)
{
    return update::PackageFile::open(path);
}

Result<std::string> minisign_base64_text(std::string_view text, MinisignKind kind, std::string const& where)
{
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    auto lines = non_blank_lines(text);
    if (lines.empty())
        return Error { ErrorKind::Io, where + " is empty" };
    if (lines.size() == 1) {
        // minisign -P's form of a public key: the key line alone, given the
        // comment the key file would carry.
        if (kind == MinisignKind::PublicKey && is_key_line(lines[0]))
            return encoding::encode_base64("untrusted comment: minisign public key\n" + std::string(lines[0]) + "\n");
        return std::string(lines[0]);
    }
    // Base64 text wrapped over lines (base64 without -w0) decodes to a
    // minisign file of several lines; a minisign file's own first line
    // seldom is Base64, and if it is, its lines together do not decode so.
    bool all_base64 = true;
    std::string joined;
    for (auto line : lines) {
        all_base64 = all_base64 && is_base64_text(line);
        joined += line;
    }
    if (all_base64) {
        auto decoded = encoding::decode_base64(joined);
        if (decoded.ok() && encoding::is_valid_utf8(*decoded)
            && non_blank_lines(std::string_view(reinterpret_cast<char const*>(decoded->data()), decoded->size())).size() >= 2)
            return joined;
    }
    // The minisign file itself: its first line is an untrusted comment,
    // which nothing examines.
    return encoding::encode_base64(text);
}

Result<std::string> minisign_base64_argument(std::string const& argument, MinisignKind kind)
{
    update::FileDescriptor fd(::open(argument.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        int error = errno;
        // Not a file: the argument may be the Base64 text (or a key line)
        // itself.
        if ((error == ENOENT || error == ENAMETOOLONG) && encoding::decode_base64(trim(argument)).ok() && !trim(argument).empty())
            return minisign_base64_text(argument, kind, "the argument");
        return read_error(argument, error);
    }
    auto text = read_small_file(argument, fd.get());
    if (!text.ok())
        return text.release_error();
    return minisign_base64_text(*text, kind, argument);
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

Result<update::PackageFile> read_verified_package(SigningArguments const& arguments)
{
    auto package = read_package(arguments.positional.at(0));
    if (!package.ok())
        return package.release_error();
    auto signature = minisign_base64_argument(arguments.positional.at(1), MinisignKind::Signature);
    if (!signature.ok())
        return signature.release_error();
    std::string key(config::update_public_key);
    if (arguments.public_key) {
        auto given = minisign_base64_argument(*arguments.public_key, MinisignKind::PublicKey);
        if (!given.ok())
            return given.release_error();
        key = given.release_value();
    }
    std::optional<std::string_view> announced;
    if (arguments.version)
        announced = *arguments.version;
    // The program's own rule for a signature that names no version.
    auto rule = config::update_require_signed_version ? update::SignedVersionRule::Required : update::SignedVersionRule::Optional;
    if (auto verified = update::verify_package(*package, { *signature, key, announced, rule }); !verified.ok())
        return verified.release_error();
    return package;
}

}
