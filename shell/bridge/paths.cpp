#include "shell/bridge/paths.h"

#include <vector>

namespace vostrel::shell::bridge::paths {

namespace {

// The path without its trailing "/" (a root stays "/").
std::string_view strip_trailing(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

}

bool is_absolute(std::string_view path)
{
    return path.starts_with('/');
}

std::string normalize(std::string_view path)
{
    if (path.empty())
        return ".";
    bool absolute = is_absolute(path);
    bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            // Above the root is the root.
            continue;
        }
        parts.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '/';
        result += parts[i];
    }
    if (result.empty())
        return ".";
    if (trailing && result != "/")
        result += '/';
    return result;
}

std::string join(std::span<std::string const> parts)
{
    std::string joined;
    for (auto const& part : parts) {
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<std::string const> parts, std::string_view base)
{
    std::string path;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (part->empty())
            continue;
        path = path.empty() ? *part : *part + "/" + path;
        if (is_absolute(*part))
            break;
    }
    if (!is_absolute(path))
        path = path.empty() ? std::string(base) : std::string(base) + "/" + path;
    return std::string(strip_trailing(normalize(path)));
}

std::string basename(std::string_view path, std::string_view extension)
{
    path = strip_trailing(path);
    if (path == "/")
        return "";
    auto name = path.substr(path.rfind('/') + 1);
    if (!extension.empty() && name.size() > extension.size() && name.ends_with(extension))
        name.remove_suffix(extension.size());
    return std::string(name);
}

std::string dirname(std::string_view path)
{
    if (path.empty())
        return ".";
    path = strip_trailing(path);
    if (path == "/")
        return "/";
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    auto parent = strip_trailing(path.substr(0, slash));
    if (parent.empty())
        return "/";
    return std::string(parent);
}

std::string extname(std::string_view path)
{
    auto name = basename(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot);
}

}
