// Files dropped on a page, as the web gives them: a drop zone (an element
// whose dragover the page cancels) receives a `drop` event whose
// `dataTransfer.files` holds the files, with their names, types and bytes;
// a drop anywhere else gives the page nothing, and no drop ever starts
// another program (file: URLs stay, see the opener).
//
// Why this is ours and not WebKit's: since its fix for CVE-2025-13947,
// WebKitGTK 2.50 no longer takes the file names of a drop's text/uri-list
// (a page can write that list itself), and its GTK 3 drop target does not
// hand them over otherwise, so pages see the URIs but no Files (WebKitGTK
// 2.50.6 on X11). In the sandbox the web process could not
// read the files anyway. So the window reads the files the user dropped
// (GTK's drag data, which no page can write) and gives their bytes to the
// page's main frame:
//
// - when a drag with file URIs comes over the web view, the page is told,
//   and its dragenter and dragover events list "Files" among their types,
//   so that a page that looks for files offers its drop zone;
// - at the drop, if the page cancelled the last dragover, a `drop` event
//   with the files goes to the element under the pointer; WebKit's own drop
//   event (with the URIs and no files) is kept from the page.
//
// At most `max_files` files and `max_bytes` bytes in all; a larger drop
// gives the page nothing, and one line on standard error says so. Folders
// and what cannot be read are left out.
//
// Delete when: WebKitGTK's drop target gives pages dropped files again
// (newer WebKit sets the file names of a drop that came from GTK itself);
// with this file's hooks taken out, the end-to-end test
// (tests/e2e/drop_test.cpp) shows whether it does.

#include "shell/gtk/gtk_backend.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vostrel::shell::gtk {

namespace {

constexpr std::size_t max_files = 100;
constexpr std::size_t max_bytes = 64 * 1024 * 1024;

// In the main frame's own world, before the page's scripts: the page's
// side of a drop. Capture listeners on the window run before any of the
// page's own.
constexpr char const page_side[] = R"js((() => {
  let active = false, swallow = false, last = null;
  const withFiles = (event) => {
    if (!active || !event.dataTransfer) return;
    const types = Array.from(event.dataTransfer.types);
    if (!types.includes("Files"))
      Object.defineProperty(event.dataTransfer, "types", { value: Object.freeze(types.concat("Files")) });
  };
  addEventListener("dragenter", withFiles, true);
  addEventListener("dragover", (event) => { withFiles(event); if (active) last = event; }, true);
  addEventListener("drop", (event) => {
    if (event.isTrusted && (active || swallow)) {
      event.stopImmediatePropagation();
      event.preventDefault();
      swallow = false;
    }
  }, true);
  Object.defineProperty(window, "__vostrel_drop__", { value: Object.freeze({
    begin() { active = true; last = null; },
    end() { active = false; last = null; },
    deliver(x, y, files) {
      const accepted = last !== null && last.defaultPrevented;
      active = false;
      last = null;
      swallow = true;
      setTimeout(() => { swallow = false; }, 1000);
      if (!accepted) return;
      const transfer = new DataTransfer();
      for (const file of files) {
        const text = atob(file.data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        transfer.items.add(new File([bytes], file.name, { type: file.type }));
      }
      const target = document.elementFromPoint(x, y) || document.documentElement;
      target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, composed: true,
        clientX: x, clientY: y, dataTransfer: transfer }));
    },
  }) });
})();)js";

void run_in_page(WebKitWebView* webview, std::string const& script)
{
    webkit_web_view_evaluate_javascript(webview, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The local files among a drag's URIs.
std::vector<std::string> local_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    Handle<gchar**, g_strfreev> uris(gtk_selection_data_get_uris(data));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
        GCharHandle path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path)
            paths.emplace_back(path.get());
    }
    return paths;
}

}

void GtkBackendWindow::attach_file_drop()
{
    Handle<WebKitUserScript*, webkit_user_script_unref> page_script(webkit_user_script_new(page_side,
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(m_webview.get()), page_script.get());

    g_signal_connect(m_webview.get(), "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(m_webview.get(), "drag-leave", G_CALLBACK(on_drag_leave), this);
    // WebKit's own "drag-drop" handler ends the signal; an emission hook
    // runs before every handler.
    m_drag_drop_hook = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, on_drag_drop, this, nullptr);
}

void GtkBackendWindow::detach_file_drop()
{
    if (m_drag_drop_hook) {
        g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), m_drag_drop_hook);
        m_drag_drop_hook = 0;
    }
    if (m_drag_idle) {
        g_source_remove(m_drag_idle);
        m_drag_idle = 0;
    }
}

void GtkBackendWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer self_data)
{
    auto* self = static_cast<GtkBackendWindow*>(self_data);
    GCharHandle target(gdk_atom_name(gtk_selection_data_get_target(data)));
    if (g_strcmp0(target.get(), "text/uri-list") != 0)
        return;
    auto paths = local_paths(data);
    if (paths.empty())
        return;
    self->m_drag_context = context;
    self->m_drag_paths = std::move(paths);
    run_in_page(self->m_webview.get(), "window.__vostrel_drop__ && window.__vostrel_drop__.begin();");
}

void GtkBackendWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self_data)
{
    auto* self = static_cast<GtkBackendWindow*>(self_data);
    if (context != self->m_drag_context)
        return;
    // GTK reports a leave before the drop too: the drop comes within the
    // same loop turn, so what the drag carries is kept until it ends.
    self->m_drag_leave_pending = true;
    if (self->m_drag_idle)
        return;
    self->m_drag_idle = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* window = static_cast<GtkBackendWindow*>(data);
            window->m_drag_idle = 0;
            if (!window->m_drag_leave_pending)
                return G_SOURCE_REMOVE;
            window->m_drag_leave_pending = false;
            window->m_drag_context = nullptr;
            window->m_drag_paths.clear();
            if (!window->m_destroyed)
                run_in_page(window->m_webview.get(), "window.__vostrel_drop__ && window.__vostrel_drop__.end();");
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
}

gboolean GtkBackendWindow::on_drag_drop(GSignalInvocationHint*, guint count, GValue const* values, gpointer self_data)
{
    auto* self = static_cast<GtkBackendWindow*>(self_data);
    if (count < 4 || self->m_destroyed || g_value_get_object(&values[0]) != G_OBJECT(self->m_webview.get()))
        return TRUE;
    auto* context = static_cast<GdkDragContext*>(g_value_get_object(&values[1]));
    if (context != self->m_drag_context || self->m_drag_paths.empty())
        return TRUE;
    int x = g_value_get_int(&values[2]);
    int y = g_value_get_int(&values[3]);
    auto paths = std::move(self->m_drag_paths);
    self->m_drag_paths.clear();
    self->m_drag_context = nullptr;
    self->m_drag_leave_pending = false;

    nlohmann::json files = nlohmann::json::array();
    std::size_t total = 0;
    bool too_much = paths.size() > max_files;
    for (auto const& path : paths) {
        if (too_much)
            break;
        if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
            continue;
        // Measured before it is read: a dropped film is never loaded only
        // to be refused.
        std::error_code size_error;
        auto size = std::filesystem::file_size(path, size_error);
        if (!size_error && total + size > max_bytes) {
            too_much = true;
            break;
        }
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
            continue;
        GCharHandle bytes(contents);
        total += length;
        if (total > max_bytes) {
            too_much = true;
            break;
        }
        GCharHandle name(g_path_get_basename(path.c_str()));
        GCharHandle content_type(g_content_type_guess(path.c_str(), reinterpret_cast<guchar const*>(contents), length, nullptr));
        GCharHandle mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
        GCharHandle encoded(g_base64_encode(reinterpret_cast<guchar const*>(contents), length));
        GCharHandle valid_name(g_utf8_make_valid(name.get(), -1));
        files.push_back({ { "name", valid_name.get() }, { "type", mime ? mime.get() : "" }, { "data", encoded.get() } });
    }
    if (too_much) {
        std::fprintf(stderr, "dropped files not given to the page: more than %zu files or %zu MiB\n", max_files, max_bytes / (1024 * 1024));
        std::fflush(stderr);
        files = nlohmann::json::array();
    }
    double zoom = webkit_web_view_get_zoom_level(self->m_webview.get());
    if (zoom <= 0)
        zoom = 1;
    run_in_page(self->m_webview.get(), "window.__vostrel_drop__ && window.__vostrel_drop__.deliver(" + std::to_string(x / zoom) + ", "
            + std::to_string(y / zoom) + ", " + files.dump() + ");");
    return TRUE;
}

}
