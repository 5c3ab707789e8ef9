#include "kobc/kobc_stop_requests.h"

#include <signal.h>

namespace {
volatile std::sig_atomic_t* watched = nullptr;

void request_stop(int)
{
    if (watched)
        *watched = 1;
}
} // namespace

void watch_stop_requests(volatile std::sig_atomic_t& flag)
{
    watched = &flag;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a wait returns, and the transfer sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}
