#pragma once

// Path utilities for pages (module "path"), on POSIX paths: "/" separates,
// a leading "/" makes a path absolute. They work on the text only and touch
// no file, except `resolve`, which starts from the working directory. The
// results follow the common rules of script runtimes' path modules, so that
// page code gets what it expects. Thread-safe.

#include <span>
#include <string>
#include <string_view>

namespace vostrel::shell::bridge::paths {

bool is_absolute(std::string_view path);
// "." and ".." resolved, repeated "/" joined; a trailing "/" stays; "" is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalised; none at all is ".".
std::string join(std::span<std::string const> parts);
// The parts resolved from the right until one is absolute, from `base`
// (an absolute directory) when none is; normalised, no trailing "/".
std::string resolve(std::span<std::string const> parts, std::string_view base);
// The last part, without trailing "/"; without `extension` too when it
// ends with it (and is more than it).
std::string basename(std::string_view path, std::string_view extension = {});
// All but the last part: "/a/b" gives "/a", "a" gives ".", "/" gives "/".
std::string dirname(std::string_view path);
// The last part's extension from its last ".", or "" (for ".bashrc" too).
std::string extname(std::string_view path);

}
