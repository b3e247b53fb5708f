// The process entry: everything happens in `run`, except what needs neither
// a display nor a running instance (src/lib/command_line.h).
#include "src/lib/command_line.h"
#include "src/lib/run.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (vostrel::asks_for_version(argc, argv)) {
        std::puts(vostrel::version_line().c_str());
        return 0;
    }
    vostrel::run(argc, argv);
}
