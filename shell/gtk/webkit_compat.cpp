#include "shell/gtk/webkit_compat.h"

#include <glib.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

// Checked with WebKitGTK 2.50.6 on Debian 12 and found not to need a
// workaround (the end-to-end tests show each):
// - Rendering under Xvfb without a GPU: pages paint correctly with no
//   renderer switch (WEBKIT_DISABLE_DMABUF_RENDERER and the like unset);
//   but see "Compositing without a GPU" below for the cost.
// - The web process sandbox (on, web_process.cpp): bwrap makes its
//   namespaces as root in a container too (no user namespace needed), the
//   page bridge's extension loads inside it, and pages paint and reach the
//   accessibility bus through xdg-dbus-proxy. WebKit ends the program when
//   a sandboxed process cannot start (seen with a runtime folder too deep a
//   path for its proxies' sockets): web_process.cpp checks first.
// - A secure custom scheme fetching a loopback http:// origin (the launcher
//   page against the stand-in): loopback counts as potentially trustworthy,
//   so no mixed-content block.
// - New windows: ignoring a NEW_WINDOW_ACTION decision keeps WebKit from
//   emitting "create"; window.open from a click handler arrives as such a
//   decision too. window.open without a user gesture is blocked by WebKit
//   itself (javascript-can-open-windows-automatically is off) and reaches
//   neither decide-policy nor "create".
// - Which navigations "decide-policy" reports (NAVIGATION_ACTION), so that
//   the navigation policy sees every one: the top-level page and every
//   frame (an iframe's first load, and a frame sent elsewhere by script),
//   link clicks (LINK_CLICKED), script location changes (assign, replace,
//   href), meta refresh, form submissions (FORM_SUBMITTED, GET and POST),
//   history navigations (BACK_FORWARD, also those served from the page
//   cache), and every step of a server redirect, main frame and frames:
//   the redirect's target comes as a decision of its own with
//   webkit_navigation_action_is_redirect() true, before its request is
//   sent, and ignoring it stops the load with nothing fetched from the
//   target. So neither WebKitWebResource's "sent-request" (which can only
//   watch) nor a web-process extension's "send-request" (which would see
//   every subresource too) is needed. Downloads are RESPONSE decisions
//   that WebKit turns into downloads (downloads.cpp takes them from
//   there). WebKit does not tell which frame a navigation is for (see
//   page_policy.h for how it is found out). Two load_uri calls in a row
//   both pass decide-policy in their order, but only the second is fetched: WebKit drops a navigation
//   that is still being decided when the next one starts. The end-to-end
//   tests (tests/e2e/links_test.cpp) fail if a WebKit update stops
//   reporting one of these.
//
// An entry goes here as: the symptom, the versions and conditions, the
// workaround, and "delete when ...".
//
// Dropped files (a room of its own: file_drop.cpp).
// Symptom: a file dropped on a page reaches its drop zone without Files
// (dataTransfer lists the URIs only), since WebKitGTK's fix for
// CVE-2025-13947 (2.50.6, GTK 3). Workaround and "delete when" there.
//
// Compositing without a GPU.
// Symptom: where no GPU renders (a virtual machine, Xvfb, a remote desktop),
// Mesa gives WebKit its software rasteriser (llvmpipe), and WebKit's
// accelerated compositing then runs every frame through software OpenGL: the
// launcher page's first paint comes about twice as late as with compositing
// off, and the web process holds some 95 MiB more (start-up benchmark,
// WebKitGTK 2.50.6, Debian 12).
// Workaround: when no GPU can render, the web views' hardware acceleration
// policy is "never", so WebKit paints in its own, faster, CPU path.
// Where a GPU renders, the default stays.
// How it is told, without starting OpenGL (which costs tens of
// milliseconds): Mesa renders on a GPU only through a DRM render node
// (/dev/dri/renderD*) of a driver that draws. No render node that this user
// can open, or only those of the kernel's virtual test drivers (vgem, vkms),
// means software rendering; so does LIBGL_ALWAYS_SOFTWARE, Mesa's own switch
// for it. On a machine with a GPU the check opens the render nodes and asks
// each its driver's name: a few system calls, no GL.
// The policy alone still lets WebKit start Mesa's EGL and GL when it makes
// the web context (some 70 ms and a driver's worth of memory, for nothing):
// so where no GPU renders, WEBKIT_DISABLE_COMPOSITING_MODE=1 is also set
// before GTK and WebKit start, and WebKit then leaves EGL alone (first
// paint about 50 ms earlier under Xvfb). A value the user exported is kept.
// Both follow the one answer of gpu_can_render().
// Delete when: WebKitGTK picks its CPU renderer by itself where GL is
// software (not the case in 2.50).

namespace vostrel::shell::gtk::compat {

namespace {

// The kernel's DRM_IOCTL_VERSION (include/uapi/drm/drm.h), declared here so
// that the build needs no DRM headers.
struct DrmVersion {
    int version_major;
    int version_minor;
    int version_patchlevel;
    std::size_t name_len;
    char* name;
    std::size_t date_len;
    char* date;
    std::size_t desc_len;
    char* desc;
};
constexpr unsigned long drm_ioctl_version = _IOWR('d', 0x00, DrmVersion);

std::string drm_driver_name(int fd)
{
    char name[64] = {};
    DrmVersion version {};
    version.name = name;
    version.name_len = sizeof name - 1;
    if (ioctl(fd, drm_ioctl_version, &version) != 0)
        return {};
    return std::string(name, strnlen(name, sizeof name - 1));
}

bool gpu_can_render()
{
    char const* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software && *software && std::strcmp(software, "0") != 0 && std::strcmp(software, "false") != 0)
        return false;
    DIR* dri = opendir("/dev/dri");
    if (!dri)
        return false;
    bool found = false;
    while (auto* entry = readdir(dri)) {
        if (found)
            break;
        if (std::strncmp(entry->d_name, "renderD", 7) != 0)
            continue;
        std::string path = std::string("/dev/dri/") + entry->d_name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        auto driver = drm_driver_name(fd);
        close(fd);
        found = !driver.empty() && driver != "vgem" && driver != "vkms";
    }
    closedir(dri);
    return found;
}

// Asked once, before GTK starts; every later use takes the same answer.
bool gpu_renders()
{
    static bool const gpu = gpu_can_render();
    return gpu;
}

}

void prepare_environment()
{
    if (!gpu_renders())
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

void configure_web_context(WebKitWebContext*)
{
}

void configure_settings(WebKitSettings* settings)
{
    if (!gpu_renders())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void present_without_parent(GtkWindow* window)
{
    gtk_window_present(window);
}

}
