// vostrel-update-helper: the administrator step of an update, which pkexec
// runs as root from the bundle being replaced (src/update/administrator.h).
// It loads no window system and asks no server.
#include "src/update/administrator.h"

int main(int argc, char** argv)
{
    return vostrel::update::update_helper_main(argc, argv);
}
