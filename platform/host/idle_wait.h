#pragma once
// The one place where the server sleeps. The protocol waits in busy loops
// that ask the DOS input status; when no key is waiting, input status calls
// idle_wait, which sleeps (wait_for_items, os_wait.h: poll, or
// WaitForMultipleObjects on Windows) on standard input and on the
// items of whoever registered (the emulated machine, for its line)
// until one of them is ready or the time runs out, then lets the waker
// deliver what arrived. The busy loops so cost no CPU while idle and still
// react at once. The DOS layer and the machine both meet here, and neither
// knows the other.

#include "platform/host/os_wait.h"

#include <cstddef>
#include <vector>

class IdleWaker {
public:
    virtual ~IdleWaker() = default;
    // Before the wait: flush pending output, add items to wait on.
    // Answers a timeout the waker wants (-1 none, 0 when it already has
    // work, such as a byte still to deliver).
    virtual int before_wait(std::vector<WaitItem>& descriptors) = 0;
    // After the wait, with the items it added and their revents.
    virtual void after_wait(const WaitItem* descriptors, size_t count) = 0;
};

// Registers a waker; at most a few exist. The caller keeps it alive and
// removes it before it is destroyed.
void idle_add_waker(IdleWaker* waker);
void idle_remove_waker(IdleWaker* waker);

// Waits until `input_fd` is readable (when it is 0 or more), a waker's
// item is ready, or `timeout_ms` has passed; then runs the wakers'
// after_wait. Answers true when `input_fd` is readable (or reports hang-up
// or error, which the caller must read to learn).
bool idle_wait(int input_fd, int timeout_ms);

// Lets the wakers run once without sleeping (a wait with a zero timeout).
void idle_poll_now();

// The sooner of two wait timeouts, where -1 is none.
int earliest_timeout(int a_ms, int b_ms);
