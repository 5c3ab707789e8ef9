#pragma once
// Whether another process is asleep in poll(2): the server's idle wait.
// A test that must not act before the server has finished with something
// (a client that left, a request it had no answer to) waits for this in
// place of a sleep that hopes.

#include <sys/types.h>

namespace test_support {

// True when process `pid` sleeps in poll (its state S and its wait channel
// the kernel's poll) on `samples` readings in a row a few milliseconds apart,
// so a poll with a zero timeout inside a step is not taken for the idle wait.
bool asleep_in_poll(pid_t pid, int samples = 3);

} // namespace test_support
