// The entry point of the GTK backend when it is built as a loadable module
// (libvostrel-shell-gtk.so), for executables linked with the backend loader
// (shell/gtk_loader). It is the module's only exported symbol.

#include "shell/backend.h"

extern "C" __attribute__((visibility("default"))) vostrel::shell::Backend* vostrel_gtk_backend_create()
{
    return vostrel::shell::make_backend().release();
}
