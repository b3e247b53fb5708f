// vostrel-standin: the stand-in of the hosted application, on its own, for
// the run command and for trying the program by hand.
//
//   vostrel-standin [--port N] [--sign-in-status CODE] [--sign-in-delay MS] [--quiet]
//
// Prints "listening on http://127.0.0.1:N" once it serves, then one line per
// request, and runs until it is ended (SIGTERM or SIGINT).

#include "tests/standin/standin.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    vostrel::standin::StandinOptions options;
    options.log_requests = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--sign-in-status") && i + 1 < argc) {
            options.sign_in_status = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--sign-in-delay") && i + 1 < argc) {
            options.sign_in_delay = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--quiet")) {
            options.log_requests = false;
        } else {
            std::cerr << "usage: vostrel-standin [--port N] [--sign-in-status CODE] [--sign-in-delay MS] [--quiet]\n";
            return 2;
        }
    }

    // Wait for the end signal on this thread; the server runs on its own.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto standin = vostrel::standin::Standin::start(options);
    if (!standin) {
        std::cerr << "vostrel-standin: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    std::cout << "listening on " << standin->base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    standin->stop();
    return 0;
}
