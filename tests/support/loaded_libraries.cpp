#include "tests/support/loaded_libraries.h"

#include <array>

namespace vostrel::test {

std::set<std::string> loaded_libraries(std::string_view ld_debug_output)
{
    // Lines such as "   4242:\tfile=libgio-2.0.so.0 [0];  needed by ./x [0]"
    // and "   4242:\tfile=/opt/x/libm.so [0];  dynamically loaded by ...".
    std::set<std::string> names;
    constexpr std::string_view key = "\tfile=";
    for (std::size_t at = ld_debug_output.find(key); at != std::string_view::npos; at = ld_debug_output.find(key, at + 1)) {
        auto start = at + key.size();
        auto end = ld_debug_output.find_first_of(" \n", start);
        auto path = ld_debug_output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto slash = path.rfind('/');
        names.emplace(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return names;
}

std::set<std::string> libraries_beyond(std::set<std::string> const& loaded, Allowed allowed)
{
    static constexpr std::array<std::string_view, 7> cxx_runtime {
        "libstdc++.so", "libgcc_s.so", "libm.so", "libc.so", "ld-linux-x86-64.so",
        // The sanitizers' runtimes, in a build with them.
        "libasan.so", "libubsan.so",
    };
    static constexpr std::array<std::string_view, 10> gio {
        // GLib and GIO.
        "libgio-2.0.so", "libgobject-2.0.so", "libglib-2.0.so", "libgmodule-2.0.so",
        // What they are built on (Debian 12).
        "libffi.so", "libz.so", "libmount.so", "libblkid.so", "libselinux.so", "libpcre2-8.so",
    };
    auto named = [](auto const& list, std::string const& name) {
        for (auto prefix : list) {
            if (name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '.'))
                return true;
        }
        return false;
    };
    std::set<std::string> beyond;
    for (auto const& name : loaded) {
        if (!named(cxx_runtime, name) && !(allowed == Allowed::GioAndCxxRuntime && named(gio, name)))
            beyond.insert(name);
    }
    return beyond;
}

}
