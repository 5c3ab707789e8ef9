#pragma once
// A line end in memory for the machine's tests: bytes "in the host" wait
// in `incoming` until the machine reads them, bytes the machine writes
// collect in `written`, and every setting the machine makes is kept.

#include "platform/host/line_end.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

class FakeLineEnd final : public LineEnd {
public:
    size_t read(uint8_t* buffer, size_t capacity) override
    {
        ++reads;
        size_t count = std::min(capacity, incoming.size());
        std::copy_n(incoming.begin(), count, buffer);
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

    size_t write(const uint8_t* data, size_t count) override
    {
        size_t taken = std::min(count, room);
        queued.insert(queued.end(), data, data + taken);
        if (room != unlimited)
            room -= taken;
        return taken;
    }

    void flush() override
    {
        written.insert(written.end(), queued.begin(), queued.end());
        queued.clear();
        ++flushes;
    }
    bool output_pending() const override { return !queued.empty(); }

    void set_frame(const LineFrame& frame) override { frames.push_back(frame); }
    void set_modem_control(ModemControl lines) override { controls.push_back(lines); }
    ModemStatus modem_status() override { return status; }
    void set_break(bool on) override { breaks.push_back(on); }

    void add_poll_descriptors(std::vector<WaitItem>& descriptors) override
    {
        if (descriptor >= 0)
            descriptors.push_back({descriptor, static_cast<short>(POLLIN | (queued.empty() ? 0 : POLLOUT)), 0});
    }
    void after_poll(const WaitItem* descriptors, size_t count) override
    {
        ++after_polls;
        polled.assign(descriptors, descriptors + count);
    }
    int retry_timeout_ms() const override { return retry_ms; }
    void set_input_threshold(size_t bytes) override { thresholds.push_back(bytes); }

    // Everything the machine wrote, flushed or not.
    std::vector<uint8_t> sent() const
    {
        std::vector<uint8_t> all = written;
        all.insert(all.end(), queued.begin(), queued.end());
        return all;
    }

    static constexpr size_t unlimited = std::numeric_limits<size_t>::max();

    std::deque<uint8_t> incoming;
    std::vector<uint8_t> queued;
    std::vector<uint8_t> written;
    size_t room = unlimited; // bytes write() still takes
    std::vector<LineFrame> frames;
    std::vector<ModemControl> controls;
    std::vector<bool> breaks;
    ModemStatus status;
    int descriptor = -1;
    int retry_ms = -1;
    int reads = 0;
    int flushes = 0;
    int after_polls = 0;
    std::vector<pollfd> polled;
    std::vector<size_t> thresholds; // every one the machine set, in order
};
