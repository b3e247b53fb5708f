// The hand-over module (libvostrel-hand-over.so): the single-instance
// hand-over with GIO, in a module of its own, so that the process entry
// loads GIO only when it looks for a running instance (`--version` needs
// none). Its one exported symbol.
#include "shell/gtk_loader/single_instance.h"

extern "C" __attribute__((visibility("default"))) bool vostrel_hand_over(char const* identifier, int argc, char** argv)
{
    return vostrel::shell::single_instance::hand_over(identifier, argc, argv);
}
