#include "config/grant.h"

namespace vostrel::config {

namespace {

constexpr auto sizes = shell::bridge::count_grants(page_grants);
constexpr auto resolved = shell::bridge::resolve_grants<sizes>(page_grants);

// What the grant must come to; a change to the grant or to the shell's
// default sets that alters it fails the build here.
static_assert(sizes.allowed_commands == 92, "the default core set admits 92 commands");
static_assert(sizes.allowed_entries == 92, "each admitted command has one entry");
static_assert(sizes.denied_commands == 0 && sizes.denied_entries == 0, "nothing is denied");

constexpr shell::bridge::PermissionTable table = resolved.view();

}

shell::bridge::PermissionTable const& page_permissions()
{
    return table;
}

}
