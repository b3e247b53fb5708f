#pragma once

// A fresh directory for one test, removed with everything in it (also
// read-only subdirectories) when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace vostrel::test {

class TempDir {
public:
    // Creates "<base>/<prefix>XXXXXX"; `base` defaults to the system's
    // temporary directory. Aborts the test program if that fails.
    explicit TempDir(std::string_view prefix = "vostrel-test-", std::filesystem::path const& base = {});
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// Where a test's own configuration home goes: inside the XDG_CONFIG_HOME the
// test program was started with (made when missing), so that the one a death
// test's child makes goes inside its parent's (the child ends without
// destructors); the system's temporary folder when none was set.
std::filesystem::path config_home_base();

// Removes a tree, making its directories writable first.
void remove_tree(std::filesystem::path const& path);

std::string read_file(std::filesystem::path const& path);
void write_file(std::filesystem::path const& path, std::string_view contents);

}
