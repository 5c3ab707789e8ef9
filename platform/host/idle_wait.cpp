#include "platform/host/idle_wait.h"

#include <algorithm>

namespace {
std::vector<IdleWaker*> wakers;

bool wait_once(int input_fd, int timeout_ms)
{
    std::vector<WaitItem> descriptors;
    if (input_fd >= 0)
        descriptors.push_back(wait_item_for_input(input_fd));
    std::vector<size_t> first(wakers.size() + 1);
    for (size_t i = 0; i < wakers.size(); ++i) {
        first[i] = descriptors.size();
        timeout_ms = earliest_timeout(timeout_ms, wakers[i]->before_wait(descriptors));
    }
    first[wakers.size()] = descriptors.size();

    // A signal that ends the wait leaves every revents 0: nothing ready, so
    // the caller looks again (signals reach the server as keys).
    int ready = wait_for_items(descriptors.data(), descriptors.size(), timeout_ms);
    // A copy: a waker may add or remove wakers while it runs.
    std::vector<IdleWaker*> current = wakers;
    for (size_t i = 0; i < current.size(); ++i)
        current[i]->after_wait(descriptors.data() + first[i], first[i + 1] - first[i]);
    return input_fd >= 0 && ready > 0 && descriptors[0].revents != 0;
}
} // namespace

void idle_add_waker(IdleWaker* waker) { wakers.push_back(waker); }

void idle_remove_waker(IdleWaker* waker) { wakers.erase(std::remove(wakers.begin(), wakers.end(), waker), wakers.end()); }

bool idle_wait(int input_fd, int timeout_ms) { return wait_once(input_fd, timeout_ms); }

void idle_poll_now() { wait_once(-1, 0); }

int earliest_timeout(int a_ms, int b_ms)
{
    if (a_ms < 0)
        return b_ms;
    if (b_ms < 0)
        return a_ms;
    return std::min(a_ms, b_ms);
}
