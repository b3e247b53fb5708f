#pragma once

// What a process loaded, from the dynamic loader's own account of it: run it
// with LD_DEBUG=files, and pass what it wrote on standard error.

#include <set>
#include <string>
#include <string_view>

namespace vostrel::test {

// The file names (without their folders) of every shared object the account
// names as opened, "libgio-2.0.so.0" say; those loaded with dlopen included.
std::set<std::string> loaded_libraries(std::string_view ld_debug_output);

// What a process may have loaded besides the libraries it is checked for.
enum class Allowed {
    // The C and C++ runtime (and the sanitizers' runtimes in a build with
    // them).
    CxxRuntime,
    // GLib and GIO too, with the libraries they are built on (libffi, zlib,
    // libmount, libblkid, libselinux, PCRE2).
    GioAndCxxRuntime,
};

// Those of `loaded` beyond what `allowed` names.
std::set<std::string> libraries_beyond(std::set<std::string> const& loaded, Allowed allowed);

}
