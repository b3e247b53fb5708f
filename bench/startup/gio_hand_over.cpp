// The yardstick of the hand-over: the least a GApplication of GIO alone does
// to take a link from a second launch. The first launch owns the name and
// stays ("ready" on standard output once it does); a later launch with a
// link hands it over through GApplication's Open and ends.
#include <gio/gio.h>

#include <cstdio>

namespace {

void on_startup(GApplication* application, gpointer)
{
    g_application_hold(application);
    std::puts("ready");
    std::fflush(stdout);
}

void on_open(GApplication*, GFile**, int, char const*, gpointer) { }

void on_activate(GApplication*, gpointer) { }

}

int main(int argc, char** argv)
{
    GApplication* application = g_application_new("com.vostrel.bench.GioHandOver", G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(application, "open", G_CALLBACK(on_open), nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    int status = g_application_run(application, argc, argv);
    g_object_unref(application);
    return status;
}
