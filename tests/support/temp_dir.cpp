#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vostrel::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix, fs::path const& base)
{
    std::error_code error;
    fs::path directory = base.empty() ? fs::temp_directory_path(error) : base;
    std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    m_path = pattern;
}

fs::path config_home_base()
{
    // As the process was started: tests set XDG_CONFIG_HOME to their own
    // home as they go.
    static fs::path const base = [] {
        char const* given = std::getenv("XDG_CONFIG_HOME");
        if (!given || !*given)
            return fs::path();
        std::error_code error;
        fs::create_directories(given, error);
        return error ? fs::path() : fs::path(given);
    }();
    return base;
}

TempDir::~TempDir()
{
    remove_tree(m_path);
}

void remove_tree(fs::path const& path)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return;
    if (fs::is_directory(fs::symlink_status(path, error))) {
        ::chmod(path.c_str(), 0700);
        for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                ::chmod(it->path().c_str(), 0700);
        }
    }
    fs::remove_all(path, error);
}

std::string read_file(fs::path const& path)
{
    std::string contents;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return contents;
    char buffer[65536];
    std::size_t size = 0;
    while ((size = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, size);
    std::fclose(file);
    return contents;
}

void write_file(fs::path const& path, std::string_view contents)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}
