// The program module's one exported symbol (src/main/program_module.h): the
// process entry of the first instance calls it once the command line has
// been read and no running instance took the links.
#include "src/lib/run.h"
#include "src/main/program_module.h"

extern "C" __attribute__((visibility("default"))) void vostrel_program_run(int argc, char** argv)
{
    vostrel::run(argc, argv);
}
