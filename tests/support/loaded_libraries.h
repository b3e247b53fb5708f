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

// Those of `loaded` that are neither GLib and GIO, with the libraries they
// are built on (libffi, zlib, libmount, libblkid, libselinux, PCRE2), nor
// the C and C++ runtime: what a process that needs GIO alone should not
// have loaded.
std::set<std::string> beyond_gio_and_the_cxx_runtime(std::set<std::string> const& loaded);

}
