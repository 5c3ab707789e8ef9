#pragma once
// How the user asks kobc to stop, behind one seam with a backend per host
// (cmake/kob_platform.cmake): unix_stop_requests.cpp through SIGINT,
// SIGTERM and SIGHUP, windows_stop_requests.cpp through the console's
// control handler (Ctrl-C, Ctrl-Break, the console window closed). Either
// way a request sets the flag and nothing more: a transfer sees it at its
// next block or wait and stops cleanly, keeping what a stopped transfer
// keeps.

#include <csignal>

// From here on every stop request sets `flag`, which stays set. On a POSIX
// host a request also ends the wait in hand (the handlers do not restart
// it), and a write on a closed socket is an error of the write, not the end
// of kobc (SIGPIPE ignored).
void watch_stop_requests(volatile std::sig_atomic_t& flag);
