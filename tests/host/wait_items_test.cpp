// The wait seam (os_wait.h) on the host's own things to wait on: a pipe's
// read end on a POSIX host, an event on Windows. Each ready item, and only
// those, has its revents; an item that wants nothing never wakes the wait;
// a sleep without a timeout ends when another thread makes an item ready;
// and the idle wait hands a waker its own items' revents.

#include "platform/host/idle_wait.h"
#include "platform/host/os_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Something that becomes ready for reading once set(): the host's kind.
class ReadySource {
public:
#if defined(_WIN32)
    ReadySource() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~ReadySource() { CloseHandle(event_); }
    bool usable() const { return event_ != nullptr; }
    void set() { SetEvent(event_); }
    WaitItem item(short events) const { return {event_, events, 0}; }

private:
    HANDLE event_;
#else
    ReadySource() { usable_ = ::pipe(ends_) == 0; }
    ~ReadySource()
    {
        if (usable_) {
            ::close(ends_[0]);
            ::close(ends_[1]);
        }
    }
    bool usable() const { return usable_; }
    void set()
    {
        if (::write(ends_[1], "x", 1) != 1)
            ADD_FAILURE() << "the pipe took no byte";
    }
    WaitItem item(short events) const { return {ends_[0], events, 0}; }

private:
    int ends_[2] = {-1, -1};
    bool usable_ = false;
#endif
    ReadySource(const ReadySource&) = delete;
    ReadySource& operator=(const ReadySource&) = delete;
};

constexpr int bound_ms = 10000; // ends only a wait that fails

TEST(WaitItems, ReportsEachReadyItemAndOnlyThose)
{
    ReadySource first, second, third;
    ASSERT_TRUE(first.usable() && second.usable() && third.usable());
    first.set();
    third.set();
    std::vector<WaitItem> items = {first.item(wait_input), second.item(wait_input), third.item(wait_input)};
    items[1].revents = wait_input; // left over from an earlier wait: must be cleared

    EXPECT_EQ(wait_for_items(items.data(), items.size(), bound_ms), 2);
    EXPECT_EQ(items[0].revents & wait_input, wait_input);
    EXPECT_EQ(items[1].revents, 0);
    EXPECT_EQ(items[2].revents & wait_input, wait_input);

    // Nothing ready: a look without sleeping finds nothing.
    std::vector<WaitItem> idle = {second.item(wait_input)};
    EXPECT_EQ(wait_for_items(idle.data(), idle.size(), 0), 0);
    EXPECT_EQ(idle[0].revents, 0);
}

TEST(WaitItems, AnItemThatWantsNothingNeverWakesTheWait)
{
    // A line whose input is paused leaves its ready item in the wait with
    // no events: the wait must sleep on, not spin.
    ReadySource paused;
    ASSERT_TRUE(paused.usable());
    paused.set();
    std::vector<WaitItem> items = {paused.item(0)};
    EXPECT_EQ(wait_for_items(items.data(), items.size(), 20), 0);
    EXPECT_EQ(items[0].revents, 0);
}

TEST(WaitItems, ASleepWithoutTimeoutEndsWhenAnotherThreadMakesAnItemReady)
{
    ReadySource idle, late;
    ASSERT_TRUE(idle.usable() && late.usable());
    std::vector<WaitItem> items = {idle.item(wait_input), late.item(wait_input)};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        late.set();
    });
    int ready = wait_for_items(items.data(), items.size(), -1);
    setter.join();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(items[0].revents, 0);
    EXPECT_EQ(items[1].revents & wait_input, wait_input);
}

#if defined(_WIN32)
TEST(WaitItems, AHandleThatCannotBeWaitedOnLeavesTheOthersWaitedOn)
{
    // Standard input that is no console can be such a handle; one that
    // names nothing (a number no handle of this process has) is too.
    ReadySource late;
    ASSERT_TRUE(late.usable());
    HANDLE nothing = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x0BADBAD0));
    std::vector<WaitItem> items = {{nothing, wait_input, 0}, late.item(wait_input)};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        late.set();
    });
    int ready = wait_for_items(items.data(), items.size(), bound_ms);
    setter.join();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(items[0].revents, 0);
    EXPECT_EQ(items[1].revents & wait_input, wait_input);
}
#endif

// A waker with two items of its own, behind whatever others add first.
class TwoItemWaker final : public IdleWaker {
public:
    TwoItemWaker(const ReadySource& quiet, const ReadySource& ready) : quiet_(quiet), ready_(ready) {}
    int before_wait(std::vector<WaitItem>& items) override
    {
        items.push_back(quiet_.item(wait_input));
        items.push_back(ready_.item(wait_input));
        return -1;
    }
    void after_wait(const WaitItem* items, size_t count) override
    {
        seen.assign(items, items + count);
        ++after_waits;
    }

    std::vector<WaitItem> seen;
    int after_waits = 0;

private:
    const ReadySource& quiet_;
    const ReadySource& ready_;
};

TEST(WaitItems, TheIdleWaitHandsEachWakerItsOwnItemsWithTheirRevents)
{
    ReadySource a_quiet, a_ready, b_quiet, b_ready;
    ASSERT_TRUE(a_quiet.usable() && a_ready.usable() && b_quiet.usable() && b_ready.usable());
    TwoItemWaker first(a_quiet, a_ready), second(b_quiet, b_ready);
    idle_add_waker(&first);
    idle_add_waker(&second);
    b_ready.set();

    EXPECT_FALSE(idle_wait(-1, bound_ms)) << "no input was waited on";
    idle_remove_waker(&first);
    idle_remove_waker(&second);

    ASSERT_EQ(first.after_waits, 1);
    ASSERT_EQ(second.after_waits, 1);
    ASSERT_EQ(first.seen.size(), 2u);
    ASSERT_EQ(second.seen.size(), 2u);
    EXPECT_EQ(first.seen[0].revents | first.seen[1].revents, 0);
    EXPECT_EQ(second.seen[0].revents, 0);
    EXPECT_EQ(second.seen[1].revents & wait_input, wait_input);
}

} // namespace
