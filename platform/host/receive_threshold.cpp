#include "platform/host/receive_threshold.h"

#include "platform/host/descriptor_io.h"
#include "platform/host/os_lines.h"
#include "platform/host/os_sockets.h"
#include "platform/host/termios_setup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>

// The header keeps VMIN and VTIME as unsigned char, termios's cc_t.
static_assert(std::is_same_v<cc_t, unsigned char>);

namespace {
constexpr size_t terminal_limit = 255;     // VMIN is one byte
constexpr size_t bounded_socket_limit = 65535;
} // namespace

void ReceiveThreshold::attach(int fd)
{
    detach();
    deadline_ = GatherDeadline{}; // a new descriptor: nothing known of its peer
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return;
    fd_ = fd;
    if (S_ISSOCK(status.st_mode)) {
        kind_ = Kind::socket;
        deadline_.set_reads_acknowledge(true);
        return;
    }
    if (S_ISCHR(status.st_mode) && !pseudo_terminal_master(fd) && tty_read_minimum(fd, any_byte_min_, any_byte_time_) == 0)
        kind_ = Kind::terminal;
}

void ReceiveThreshold::detach()
{
    fd_ = -1;
    kind_ = Kind::none;
    current_ = 1;
    emptied_ = false;
}

void ReceiveThreshold::set(size_t bytes)
{
    if (kind_ == Kind::socket && bytes > 1) {
        // Quick ACKs last a few segments: asked again at every capped wait.
        ask_quick_acknowledgements(fd_);
    }
    change_to(std::clamp<size_t>(bytes, 1, kind_ == Kind::terminal ? terminal_limit : socket_gather_limit));
}

void ReceiveThreshold::set_until_deadline(size_t bytes)
{
    if (kind_ != Kind::socket) {
        set(bytes);
        return;
    }
    if (deadline_.peer_stalls())
        ask_quick_acknowledgements(fd_); // its kernel sends the ACK owed now
    change_to(std::clamp<size_t>(bytes, 1, bounded_socket_limit));
}

void ReceiveThreshold::change_to(size_t bytes)
{
    if (kind_ == Kind::none || bytes == current_)
        return;
    if (apply(bytes) == 0)
        current_ = bytes;
    else
        detach(); // the descriptor takes none: every byte wakes, as without one
}

void ReceiveThreshold::note_read(size_t got, size_t asked)
{
    if (kind_ != Kind::socket)
        return;
    deadline_.took(got);
    emptied_ = got < asked;
    if (emptied_)
        emptied_at_ = RetryClock::now();
}

size_t ReceiveThreshold::waiting(size_t bytes)
{
    // Only the first wait after the read: bytes come any time.
    bool emptied = kind_ == Kind::socket && emptied_ &&
                   RetryClock::now() - emptied_at_ < std::chrono::microseconds(GatherDeadline::delivery_us);
    emptied_ = false;
    if (bytes <= GatherDeadline::margin_bytes || (emptied && bytes != deadline_.piece_left()))
        return 0; // no sleep to plan for so few; a new piece after a read that took all
    return fd_ >= 0 ? terminal_bytes_waiting(fd_) : 0;
}

int ReceiveThreshold::apply(size_t bytes)
{
    if (kind_ == Kind::socket) {
        return set_receive_low_water(fd_, static_cast<int>(bytes));
    }
    if (bytes == 1)
        return tty_set_read_minimum(fd_, any_byte_min_, any_byte_time_);
    return tty_set_read_minimum(fd_, static_cast<cc_t>(bytes), 0);
}
