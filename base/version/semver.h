#pragma once

// Semantic versions as Semantic Versioning 2.0.0 writes them
// (https://semver.org/): MAJOR.MINOR.PATCH, an optional
// "-" pre-release and an optional "+" build metadata. Plain values, safe to
// copy and share between threads.

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    // Dot-separated identifiers, in order, without the "-" and "+" markers.
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Strict Semantic Versioning 2.0.0 syntax: no leading "v", no leading
    // zeros in numeric parts or numeric pre-release identifiers, no empty
    // identifiers, identifiers only of [0-9A-Za-z-], numbers that fit in 64
    // bits. The error (ErrorKind::Generic) describes the first fault found.
    static Result<SemVer> parse(std::string_view text);

    // Writes the version back in its canonical form ("1.2.3-rc.1+build.5").
    std::string to_string() const;

    // Equal in every part, build metadata included.
    bool operator==(SemVer const&) const = default;
};

// Semantic Versioning precedence (item 11 of the standard): major, minor,
// patch, then pre-release identifiers; build metadata is ignored, so
// 1.0.0+a and 1.0.0+b are equivalent here.
std::strong_ordering compare_precedence(SemVer const& a, SemVer const& b);

// The updater's total order: precedence first, then build metadata, which
// precedence ignores. No build metadata ranks below any; identifiers are
// compared left to right; two all-digit identifiers compare by numeric value
// whatever their length, and when equal in value the one written with more
// leading zeros ranks higher; an all-digit identifier ranks below one with
// other characters; two identifiers with other characters compare byte by
// byte, a proper prefix ranking lower; a longer list ranks above its prefix.
std::strong_ordering compare_for_update(SemVer const& a, SemVer const& b);

}
