/*
 * Carries bytes between a test and a server through memory queues. What the test pushes waits in
 * `inbound` until read() takes it; what the server writes waits in `queued` until flush() moves it
 * to `outbound`, where pull() collects it. A pipe makes the line pollable: it holds a byte while
 * input waits.
 */
#include "support/memory_line.h"

#include "platform/host/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

MemoryLineEnd::MemoryLineEnd()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read.reset(ends[0]);
        wake_write.reset(ends[1]);
    }
}

MemoryLineEnd::~MemoryLineEnd() = default;

void MemoryLineEnd::wake(bool readable)
{
    // `wake_set` mirrors the pipe, so at most one token is in it however many pushes come.
    if (!wake_read.valid() || readable == wake_set)
        return;
    uint8_t token = 0;
    if (readable) {
        wake_set = ::write(wake_write.get(), &token, 1) == 1;
    } else {
        while (::read(wake_read.get(), &token, 1) == 1) {
        }
        wake_set = false;
    }
}

size_t MemoryLineEnd::read(uint8_t* buffer, size_t capacity)
{
    size_t count = std::min(capacity, inbound.size());
    std::copy_n(inbound.begin(), count, buffer);
    inbound.erase(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(count));
    if (inbound.empty())
        wake(false);
    return count;
}

size_t MemoryLineEnd::write(const uint8_t* data, size_t count)
{
    if (client_end() != ClientEnd::none)
        return count; // for the client that left: dropped
    queued.insert(queued.end(), data, data + count);
    return count;
}

void MemoryLineEnd::flush()
{
    if (queued.empty())
        return;
    outbound.insert(outbound.end(), queued.begin(), queued.end());
    queued.clear();
    ++flushes_that_moved;
}

void MemoryLineEnd::add_poll_descriptors(std::vector<WaitItem>& descriptors)
{
    if (wake_read.valid())
        descriptors.push_back({wake_read.get(), POLLIN, 0});
}

// Until this runs, the next client's bytes wait in `after_end`; the swap makes them readable and
// wakes the poll.
void MemoryLineEnd::take_client_end()
{
    if (client_end() == ClientEnd::none)
        return;
    end_kind = ClientEnd::none;
    ++ends_taken;
    inbound.swap(after_end);
    wake(!inbound.empty());
}

void MemoryLinePair::push(const uint8_t* data, size_t count)
{
    std::deque<uint8_t>& queue = end.end_kind == ClientEnd::none ? end.inbound : end.after_end;
    queue.insert(queue.end(), data, data + count);
    // Bytes put in `after_end` do not wake the server, since only `inbound` counts.
    end.wake(!end.inbound.empty());
}

std::vector<uint8_t> MemoryLinePair::pull()
{
    std::vector<uint8_t> bytes;
    bytes.swap(end.outbound);
    return bytes;
}
