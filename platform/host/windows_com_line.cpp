#include "platform/host/windows_com_line.h"

#include "platform/host/line_frame_text.h"
#include "platform/host/output_queue.h"
#include "platform/host/windows_wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

// The port's handle, its two overlapped operations and what a finished
// read brought that read() has not handed over yet.
struct ComPort {
    ComPort()
    {
        read_done.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        write_done.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~ComPort()
    {
        close();
        CloseHandle(read_done.hEvent);
        CloseHandle(write_done.hEvent);
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool open() const { return handle != INVALID_HANDLE_VALUE; }
    // Whether the operation `operation`, pending while `in_flight`, has
    // ended (then `in_flight` turns false), with its count and its error
    // (0: it succeeded); false while it is pending or none is.
    bool ended(OVERLAPPED& operation, bool& in_flight, DWORD& count, DWORD& error) const
    {
        if (!in_flight)
            return false;
        error = GetOverlappedResult(handle, &operation, &count, FALSE) ? 0 : GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        in_flight = false;
        return true;
    }
    // Ends both operations and closes the port; the settings found at open
    // are put back first.
    void close()
    {
        if (!open())
            return;
        CancelIoEx(handle, nullptr);
        DWORD count = 0;
        if (reading)
            GetOverlappedResult(handle, &read_done, &count, TRUE);
        if (writing)
            GetOverlappedResult(handle, &write_done, &count, TRUE);
        reading = writing = false;
        if (original_saved)
            SetCommState(handle, &original);
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        begin = end = 0;
        in_flight.clear();
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB original{};
    bool original_saved = false;
    OVERLAPPED read_done{};
    OVERLAPPED write_done{};
    bool reading = false; // a read is pending
    bool writing = false; // a write is pending
    std::array<uint8_t, 4096> received{};
    size_t begin = 0; // the first received byte not handed over
    size_t end = 0;   // one past the last received byte
    std::vector<uint8_t> in_flight; // the bytes of the pending write
};

namespace {
constexpr size_t queue_capacity = 4096;

std::string error_text(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "the port is in use by another program";
    case ERROR_BROKEN_PIPE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND: // what USB-serial drivers are known to answer once unplugged
        return "the device is no longer connected";
    default:
        return "Windows error " + std::to_string(error);
    }
}

// A read waits without a timeout for the first byte and then returns with
// what has come as soon as the line pauses for two byte times at the
// frame's speed (1 ms at least) or its buffer is full: the pending read's
// event is the port's readiness, and a paced line wakes the wait once per
// piece, not once per byte. (MAXDWORD for the interval and the multiplier,
// which should return at the first byte, never returns under wine.)
bool set_read_returns_what_has_come(HANDLE handle, const LineFrame& frame)
{
    uint32_t bits = 1u + frame.data_bits + (frame.parity == Parity::none ? 0u : 1u) +
                    (frame.stop_bits == StopBits::one ? 1u : 2u);
    uint32_t speed = std::max<uint32_t>(frame.bits_per_second, 1);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = std::max<DWORD>(1, (2 * bits * 1000 + speed - 1) / speed);
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0; // a write waits as long as flow control holds it
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(handle, &timeouts) != 0;
}

// Binary, no XON/XOFF, no byte changed or dropped, errors that do not stop
// the port, DSR ignored, and CTS and RTS as the flow control says.
void make_raw(DCB& dcb, FlowControl flow)
{
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = flow == FlowControl::rts_cts ? TRUE : FALSE;
    dcb.fRtsControl = flow == FlowControl::rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
}

void put_frame(DCB& dcb, const LineFrame& frame)
{
    dcb.BaudRate = frame.bits_per_second;
    dcb.ByteSize = frame.data_bits;
    dcb.fParity = frame.parity == Parity::none ? FALSE : TRUE;
    dcb.Parity = frame.parity == Parity::odd ? ODDPARITY : frame.parity == Parity::even ? EVENPARITY : NOPARITY;
    // Windows takes 1.5 stop bits with 5 data bits only; two is the
    // nearest that keeps a receiver in step.
    bool one_and_half = frame.stop_bits == StopBits::one_and_half && frame.data_bits == 5;
    dcb.StopBits = frame.stop_bits == StopBits::one ? ONESTOPBIT : one_and_half ? ONE5STOPBITS : TWOSTOPBITS;
}

// Sets the frame and reads it back: empty, or what the port did not keep.
std::string apply_dcb_frame(HANDLE handle, const LineFrame& frame)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return "its settings cannot be read (" + error_text(GetLastError()) + ")";
    put_frame(dcb, frame);
    if (!SetCommState(handle, &dcb))
        return "the port refused it (" + error_text(GetLastError()) + ")";
    DCB kept{};
    kept.DCBlength = sizeof kept;
    if (!GetCommState(handle, &kept))
        return "its settings cannot be read back (" + error_text(GetLastError()) + ")";
    if (kept.BaudRate != dcb.BaudRate)
        return "it keeps " + std::to_string(kept.BaudRate) + " bit/s";
    if (kept.ByteSize != dcb.ByteSize)
        return "it keeps " + std::to_string(kept.ByteSize) + " data bits";
    if (kept.Parity != dcb.Parity)
        return "it keeps parity " + std::to_string(kept.Parity) + " (0 none, 1 odd, 2 even)";
    if (kept.StopBits != dcb.StopBits)
        return "it keeps stop bits " + std::to_string(kept.StopBits) + " (0 one, 1 one and a half, 2 two)";
    return {};
}
} // namespace

ComLine::ComLine(std::string name, FlowControl flow, int retry_interval_ms)
    : name_(std::move(name))
    , flow_(flow)
    , retry_interval_ms_(retry_interval_ms)
    , port_(std::make_unique<ComPort>())
{
}

ComLine::~ComLine()
{
    // Closing the port cancels a pending write: what is queued is written
    // first, for as long as its bytes take at the line's speed and a
    // second more, 30 s at the most, as a Linux terminal's close waits (a
    // line held back by flow control might never drain).
    uint32_t speed = std::max<uint32_t>(frame_.bits_per_second, 1);
    size_t bytes = queued_.size() + port_->in_flight.size();
    auto drain_ms = std::min<size_t>(1000 + bytes * 12 * 1000 / speed, 30000);
    auto deadline = RetryClock::now() + std::chrono::milliseconds(drain_ms);
    while (output_pending() && RetryClock::now() < deadline) {
        flush();
        if (port_->writing)
            WaitForSingleObject(port_->write_done.hEvent, static_cast<DWORD>(milliseconds_until(deadline, 60000)));
    }
}

std::string ComLine::device_path(const std::string& name)
{
    if (name.rfind("\\\\", 0) == 0)
        return name;
    return "\\\\.\\" + name;
}

std::unique_ptr<ComLine> ComLine::open(const std::string& name, FlowControl flow, Failure& failure, int retry_interval_ms)
{
    std::unique_ptr<ComLine> line(new ComLine(name, flow, retry_interval_ms));
    std::string reason;
    if (!line->open_port(reason)) {
        failure = {0, reason}; // Windows' errors have words of their own, no errno
        return nullptr;
    }
    line_event("opened %s", name.c_str());
    return line;
}

bool ComLine::open_port(std::string& reason)
{
    std::wstring path;
    if (!utf8_to_wide(device_path(name_), path)) {
        reason = "the port's name is no UTF-8 text";
        return false;
    }
    // No sharing: while this process holds the port, every other open fails.
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = error_text(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        reason = "it is no serial port (" + error_text(GetLastError()) + ")";
        CloseHandle(handle);
        return false;
    }
    port_->original = dcb;
    port_->original_saved = true;
    make_raw(dcb, flow_);
    SetupComm(handle, 4096, 4096);
    if (!SetCommState(handle, &dcb) || !set_read_returns_what_has_come(handle, frame_)) {
        reason = "it refused raw mode (" + error_text(GetLastError()) + ")";
        SetCommState(handle, &port_->original);
        CloseHandle(handle);
        return false;
    }
    port_->handle = handle;
    return true;
}

bool ComLine::connected() const { return port_->open(); }

void ComLine::apply_frame()
{
    std::string problem = apply_dcb_frame(port_->handle, frame_);
    if (problem.empty() && !set_read_returns_what_has_come(port_->handle, frame_))
        problem = "its read timeouts cannot be set (" + error_text(GetLastError()) + ")";
    if (!problem.empty())
        last_problem_ = problem;
    frame_notice_.applied(name_, frame_, problem);
}

void ComLine::apply_settings()
{
    if (frame_set_)
        apply_frame();
    if (modem_set_) {
        ModemControl lines = modem_;
        modem_set_ = false; // so that set_modem_control does not skip it
        set_modem_control(lines);
    }
    if (break_on_)
        SetCommBreak(port_->handle);
}

void ComLine::go_away(const std::string& why)
{
    if (!connected())
        return;
    // What waited for the far end is lost, as on a pulled cable.
    port_->close();
    queued_.clear();
    end_ = ClientEnd::gone;
    last_problem_ = why;
    next_retry_ = retry_after(retry_interval_ms_);
    line_event("%s lost: %s", name_.c_str(), why.c_str());
}

// Takes the bytes of a read that has finished into the port's buffer.
void ComLine::take_finished_read()
{
    DWORD count = 0;
    DWORD error = 0;
    if (!port_->ended(port_->read_done, port_->reading, count, error))
        return;
    if (error != 0) {
        go_away("the port failed a read (" + error_text(error) + ")");
        return;
    }
    port_->begin = 0;
    port_->end = count;
}

// Starts the read that stays pending; one that finishes at once (bytes
// were there) leaves them in the buffer and its event signalled.
void ComLine::start_read()
{
    if (!connected() || port_->reading || port_->begin != port_->end)
        return;
    port_->begin = port_->end = 0;
    port_->reading = true;
    if (!ReadFile(port_->handle, port_->received.data(), static_cast<DWORD>(port_->received.size()), nullptr,
                  &port_->read_done) &&
        GetLastError() != ERROR_IO_PENDING) {
        port_->reading = false;
        go_away("the port failed a read (" + error_text(GetLastError()) + ")");
        return;
    }
    take_finished_read(); // at once, when it finished at once
}

size_t ComLine::read(uint8_t* buffer, size_t capacity)
{
    if (!connected() || end_ != ClientEnd::none)
        return 0; // gone, or back with bytes for a client the server has not begun
    take_finished_read();
    start_read();
    size_t count = std::min(capacity, port_->end - port_->begin);
    if (count > 0)
        std::memcpy(buffer, port_->received.data() + port_->begin, count);
    port_->begin += count;
    start_read(); // all handed over: the next read waits for the next byte
    return count;
}

bool ComLine::holds_input() const { return connected() && end_ == ClientEnd::none && port_->begin != port_->end; }

size_t ComLine::write(const uint8_t* data, size_t count)
{
    if (end_ != ClientEnd::none || !connected())
        return count; // answers for a client that went, or to a port that is gone: dropped
    size_t taken = queue_flushing(queued_, queue_capacity, data, count, [this] { flush(); }, [this] { return connected(); });
    return connected() ? taken : count;
}

// Notes the end of the pending write; bytes it did not write go back in
// front of the queue.
void ComLine::finish_write()
{
    DWORD count = 0;
    DWORD error = 0;
    if (!port_->ended(port_->write_done, port_->writing, count, error))
        return;
    if (error != 0) {
        go_away("the port failed a write (" + error_text(error) + ")");
        return;
    }
    if (count < port_->in_flight.size())
        queued_.insert(queued_.begin(), port_->in_flight.begin() + count, port_->in_flight.end());
    port_->in_flight.clear();
}

void ComLine::flush()
{
    if (!connected())
        return;
    finish_write();
    if (!connected() || port_->writing || queued_.empty())
        return;
    port_->in_flight.swap(queued_);
    queued_.clear();
    port_->writing = true;
    if (!WriteFile(port_->handle, port_->in_flight.data(), static_cast<DWORD>(port_->in_flight.size()), nullptr,
                   &port_->write_done) &&
        GetLastError() != ERROR_IO_PENDING) {
        port_->writing = false;
        go_away("the port failed a write (" + error_text(GetLastError()) + ")");
        return;
    }
    finish_write(); // at once, when it finished at once
}

bool ComLine::output_pending() const { return connected() && (port_->writing || !queued_.empty()); }

void ComLine::set_frame(const LineFrame& new_frame)
{
    frame_ = new_frame;
    frame_set_ = true;
    if (!connected())
        return;
    last_problem_.clear();
    apply_frame();
}

void ComLine::set_modem_control(ModemControl lines)
{
    if (modem_set_ && lines == modem_)
        return;
    modem_ = lines;
    modem_set_ = true;
    if (!connected())
        return;
    EscapeCommFunction(port_->handle, lines.dtr ? SETDTR : CLRDTR);
    if (flow_ == FlowControl::none) // under RTS/CTS the driver drives RTS from its buffer
        EscapeCommFunction(port_->handle, lines.rts ? SETRTS : CLRRTS);
}

ModemStatus ComLine::modem_status()
{
    if (!connected())
        return {false, false, false}; // a pulled cable carries no signal
    ModemStatus status;
    // A cable without handshake lines leaves the inputs floating: report
    // them up, as for a line end that has none. A port that cannot tell
    // (wine's on a pseudo-terminal) reports them up too.
    DWORD lines = 0;
    if (flow_ == FlowControl::rts_cts && GetCommModemStatus(port_->handle, &lines)) {
        status.cts = (lines & MS_CTS_ON) != 0;
        status.dsr = (lines & MS_DSR_ON) != 0;
        status.dcd = (lines & MS_RLSD_ON) != 0;
    }
    return status;
}

void ComLine::set_break(bool on)
{
    if (on == break_on_)
        return;
    break_on_ = on;
    if (connected())
        static_cast<void>(on ? SetCommBreak(port_->handle) : ClearCommBreak(port_->handle));
}

void ComLine::add_poll_descriptors(std::vector<WaitItem>& items)
{
    if (!connected())
        return; // gone: wait for the retry, not for the port
    // While the server has not taken the last client's end, the port's
    // bytes wait. Otherwise a read is pending, or has finished and its
    // event is signalled: either way the event tells when there is input.
    if (end_ == ClientEnd::none) {
        start_read();
        if (connected())
            items.push_back({port_->read_done.hEvent, wait_input, 0});
    }
    if (connected() && port_->writing)
        items.push_back({port_->write_done.hEvent, wait_output, 0});
}

void ComLine::retry_now()
{
    std::string reason;
    if (!open_port(reason)) {
        last_problem_ = reason;
        retry_notice_.failed(name_, Failure{0, reason});
        next_retry_ = retry_after(retry_interval_ms_);
        return;
    }
    last_problem_.clear();
    retry_notice_.clear();
    line_event("%s back", name_.c_str());
    apply_settings();
}

void ComLine::after_poll(const WaitItem*, size_t)
{
    if (!connected()) {
        if (RetryClock::now() >= next_retry_)
            retry_now();
        return;
    }
    // A read that failed (the adapter pulled out) is seen here, not only
    // when the server next reads; a write that ended makes room.
    take_finished_read();
    flush();
}

int ComLine::retry_timeout_ms() const
{
    if (connected())
        return -1;
    return milliseconds_until(next_retry_, retry_interval_ms_);
}
