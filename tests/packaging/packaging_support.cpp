#include "tests/packaging/packaging_support.h"

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace vostrel::packaging_test {

namespace fs = std::filesystem;

fs::path build_dir()
{
    char const* dir = std::getenv("VOSTREL_BUILD_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

fs::path source_dir()
{
    char const* dir = std::getenv("VOSTREL_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

std::optional<fs::path> install_bundle(fs::path const& dir, std::string& problem)
{
    auto bundle = dir / "vostrel-desktop";
    auto installed = test::run_command({ "cmake", "--install", build_dir().string(), "--prefix", bundle.string(), "--strip" });
    if (installed.status != 0) {
        problem = installed.output;
        return std::nullopt;
    }
    return bundle;
}

Snapshot snapshot(fs::path const& root, std::function<bool(fs::path const&)> const& skip)
{
    Snapshot entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto relative = it->path().lexically_relative(root);
        if (skip && skip(relative)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        if (lstat(it->path().c_str(), &status) != 0)
            continue;
        std::ostringstream description;
        description << std::oct << (status.st_mode & 07777) << std::dec << " ";
        if (S_ISLNK(status.st_mode))
            description << "link to " << fs::read_symlink(it->path(), error).string();
        else if (S_ISDIR(status.st_mode))
            description << "directory";
        else if (S_ISREG(status.st_mode))
            description << "file " << test::read_file(it->path());
        else
            description << "other";
        entries[relative.string()] = description.str();
    }
    return entries;
}

std::string difference(Snapshot const& before, Snapshot const& after)
{
    std::string text;
    auto brief = [](std::string const& description) { return description.size() > 80 ? description.substr(0, 80) + "..." : description; };
    for (auto const& [path, description] : after) {
        auto it = before.find(path);
        if (it == before.end())
            text += "added:   " + path + " (" + brief(description) + ")\n";
        else if (it->second != description)
            text += "changed: " + path + " (" + brief(it->second) + " -> " + brief(description) + ")\n";
    }
    for (auto const& [path, description] : before) {
        if (!after.contains(path))
            text += "removed: " + path + " (" + brief(description) + ")\n";
    }
    return text;
}

std::optional<std::pair<int, int>> png_size(fs::path const& file)
{
    // The signature (8 bytes), then the IHDR chunk: length, type, width and
    // height as 32-bit big-endian numbers.
    std::string data = test::read_file(file);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto number = [&](std::size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16)
            | (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return std::pair { number(16), number(20) };
}

}
