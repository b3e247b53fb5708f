// A stand-in for pkexec in tests, where no polkit agent can ask for a
// password: installed setuid root (in a mount namespace of the test's own,
// over /usr/bin), it waits two seconds, as a user would at the prompt, and
// then runs what it was asked as root the way pkexec does: an absolute
// program path, the environment cleared but for PKEXEC_UID naming the
// caller, in the root directory.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        std::fputs("pkexec (stand-in): the program must be an absolute path\n", stderr);
        return 127;
    }
    auto caller = std::to_string(getuid());
    sleep(2);
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        std::fputs("pkexec (stand-in): not installed setuid root\n", stderr);
        return 127;
    }
    clearenv();
    setenv("PKEXEC_UID", caller.c_str(), 1);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    if (chdir("/") != 0)
        return 127;
    execv(argv[1], argv + 1);
    std::perror("pkexec (stand-in)");
    return 127;
}
