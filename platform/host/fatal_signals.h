#pragma once
// What must be put right even when a signal ends the process: the keyboard
// terminal's settings, a device's lock file.
//
// Principles of operation:
// - SIGINT, SIGTERM and SIGHUP end the server in order (terminal.h); every
//   other signal whose default is to end the process (SIGQUIT, SIGABRT,
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR2, SIGALRM, the real-time ones,
//   ...) gets a handler here that runs the registered cleanups once, puts
//   the signal's earlier action back and raises it again, so the process
//   still ends with that signal's status (and a core where one is kept).
//   A fault (a SIGSEGV the kernel sent for a bad address) is not raised:
//   returning repeats the faulting instruction, which meets the earlier
//   action with the fault's own details (a sanitizer's report stays right).
// - Only signals with their default action are taken: one the process
//   ignores stays ignored, one another part handles (a profiler's SIGPROF)
//   stays theirs. A fault that already has a handler (a sanitizer's crash
//   report) keeps it, run after the cleanups.
// - The handler runs on an alternate stack where none is set, so a stack
//   overflow still reaches it.
// - Cleanups run inside a signal handler: they may call only
//   async-signal-safe functions (tcsetattr, open, read, unlink, close).
//   SIGUSR1 is left alone: the request log reads the drives again on it.

using FatalCleanup = void (*)();

// Installs the handlers, once per process; later calls do nothing.
void fatal_signals_install();

// Adds `cleanup` to those run on a fatal signal (at most a few; the same
// one twice is kept once): 0, or -ENOSPC when the table is full.
[[nodiscard]] int fatal_cleanup_add(FatalCleanup cleanup);
