// The process entry: everything happens in `run`.
#include "src/lib/run.h"

int main(int argc, char** argv)
{
    vostrel::run(argc, argv);
}
