#pragma once
// The emulated PC-9801: the port bus with its devices, the processor's
// interrupt flag, the BIOS word at 0000:0500 and the interrupt vector table,
// as the serial driver reaches them through PortAccess.
//
// Principles of operation:
// - The chips (Usart8251, Pit8253, Ppi8255, Pic8259, the extension board's
//   logic) know nothing of one another; this board map wires their lines
//   together and is the one place that knows the PC-9801's port numbers.
// - Interrupts run without threads. A device raises its line; when the line
//   is up, its enable bit on, the 8259A lets it through and the interrupt
//   flag is on, the machine calls the handler from the vector table, with
//   interrupts off, to its end, on the caller's stack, never re-entered. It
//   looks after every port write, at every interrupts-on, when a handler
//   returns, and in the idle wait after host input or output.
// - USART 0 is the built-in port, 1 and 2 the extension board's channels.
//   The far side of each is a host LineEnd (attach_line): the mode
//   instruction and the clock become its frame and speed, RTS, DTR and the
//   break its modem lines, its CTS, DSR and DCD come back as status and
//   signal bits. Bytes from the line wait in a staging buffer and go to the
//   USART one at a time, the next only once the previous one was read, and
//   none while the USART's RTS is off: a far end that respects the flow line
//   loses nothing. Assumption: none either while its receiver is disabled
//   (the chip would lose them; here they wait in the host).
// - While a line is attached the machine is registered with the idle wait
//   (platform/host/idle_wait.h): before the server sleeps it flushes the
//   lines and adds their descriptors; afterwards it reads and delivers.
//   Where the driver says how many bytes it waits for (expect_received),
//   the line end is let gather them first, so the wait wakes once for them.
//
// Signal lines of the built-in port (8255 port B) and of a board channel
// (its switch port, above the switch bits). Assumption: as on the PC-9801
// they read low when the line is on: bit 7 CI (ring; a host line has none,
// so it reads 1), bit 6 CS (CTS), bit 5 CD (DCD); port B's other bits read 0.
// DSR is the USART's status bit 7. Where a line end tells clients apart,
// the end of a client's bytes shows as a framing error (see
// show_client_end). Assumption: CTS does not hold the
// USART's transmitter back: where the cable has the line, the host's own
// hardware flow control paces the output, and a cable without it would
// otherwise never send.

#include "platform/host/idle_wait.h"
#include "platform/host/line_end.h"
#include "platform/pc98/pic8259.h"
#include "platform/pc98/pit8253.h"
#include "platform/pc98/pc98_port_decode.h"
#include "platform/pc98/port_access.h"
#include "platform/pc98/ppi8255.h"
#include "platform/pc98/port_access_record.h"
#include "platform/pc98/serial_extension_board.h"
#include "platform/pc98/usart8251.h"
#include "platform/pc98/usart_line.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Pc98Settings {
    bool clock_1_9968_mhz = false;      // port 42h bit 5: the timer counts 1.9968 MHz (else 2.4576 MHz)
    uint16_t bios_word = 0;             // the BIOS work-area word at 0000:0500
    uint8_t board_byte = 0;             // high byte of the extension board's ports
    uint8_t switch_setting[2] = {0, 0}; // the board's interrupt-line switch of each channel
};

class Pc98Machine final : public PortAccess {
public:
    static constexpr unsigned usart_count = 3;
    static constexpr unsigned builtin_usart = 0; // 1 and 2 are the extension board's channels

    enum class Recording : uint8_t { off, on };

    explicit Pc98Machine(Pc98Settings settings = {});
    ~Pc98Machine() override;
    Pc98Machine(const Pc98Machine&) = delete;
    Pc98Machine& operator=(const Pc98Machine&) = delete;

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void interrupts_off() override;
    void interrupts_on() override;
    uint16_t bios_word_0500() override { return machine_settings_.bios_word; }
    InterruptHandler get_vector(uint8_t vector) override { return vectors_[vector]; }
    void set_vector(uint8_t vector, InterruptHandler handler) override { vectors_[vector] = handler; }
    void expect_received(uint16_t data_port, uint16_t count) override;

    // Wires the far side of a USART to a host line end (nullptr: none). The
    // line end is not owned; detach it before it goes away.
    void attach_line(unsigned usart, LineEnd* line);
    void detach_lines();

    // Every port access, in order, while recording is on.
    void set_recording(Recording recording);
    const std::vector<PortAccessRecord>& recorded_accesses() const { return recorded_; }
    void clear_recorded_accesses() { recorded_.clear(); }

    // Test entry points: a byte or a break straight into a USART's receiver,
    // past the line and its flow control.
    void push_received_byte(unsigned usart, uint8_t byte);
    void push_received_break(unsigned usart);

    // The machine's part in the idle wait, as registered there.
    IdleWaker& idle_waker() { return waker_; }

    // State, read without changing anything.
    const Pc98Settings& settings() const { return machine_settings_; }
    bool interrupts_enabled() const { return interrupt_flag_; }
    const Usart8251& usart(unsigned index) const { return usarts_[index]; }
    const Pit8253& timer() const { return pit_; }
    const Ppi8255& system_ppi() const { return ppi_; }
    const Pic8259& master_pic() const { return master_; }
    const Pic8259& slave_pic() const { return slave_; }
    const SerialExtensionBoard& extension_board() const { return board_; }
    size_t staged_bytes(unsigned usart) const;

private:
    class Waker final : public IdleWaker {
    public:
        explicit Waker(Pc98Machine& machine) : machine(machine) {}
        int before_wait(std::vector<WaitItem>& descriptors) override;
        void after_wait(const WaitItem* descriptors, size_t count) override;

    private:
        Pc98Machine& machine;
    };
    struct PollRange {
        size_t first = 0;
        size_t count = 0;
    };

    Usart8251::Lines usart_lines(unsigned index);
    void initialise_as_the_bios_does();

    // The board map: a handler per port, made at compile time from the
    // one decode table (pc98_port_decode.h), for reads and for writes.
    struct BoardMap;
    template <PortDecode decoded>
    static uint8_t read_at(Pc98Machine& machine, uint16_t port);
    template <PortDecode decoded>
    static void write_at(Pc98Machine& machine, uint16_t port, uint8_t value);
    static uint8_t read_off_the_low_ports(Pc98Machine& machine, uint16_t port);
    static void write_off_the_low_ports(Pc98Machine& machine, uint16_t port, uint8_t value);
    int usart_of_data_port(uint16_t port) const;
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);

    void service();
    void dispatch_interrupt();
    void deliver_staged_bytes();
    bool usart_takes_bytes(unsigned index) const;
    bool wants_input(unsigned index) const;
    size_t input_threshold(unsigned index) const;

    void usart_pins_changed(unsigned index);
    void usart_controls_changed(unsigned index);
    void update_frame(unsigned index);
    void update_builtin_interrupt();
    void drive_interrupt_route(SerialExtensionBoard::InterruptRoute route);
    uint8_t signal_lines(unsigned index);
    void retry_held_byte(unsigned index);
    void update_waker_registration();
    void show_client_end(unsigned index);
    void client_end_taken(unsigned index);
    void update_dsr(unsigned index);

    int before_wait(std::vector<WaitItem>& descriptors);
    void after_wait(const WaitItem* descriptors, size_t count);

    Pc98Settings machine_settings_;
    Pic8259 master_;
    Pic8259 slave_;
    Pit8253 pit_;
    Ppi8255 ppi_;
    SerialExtensionBoard board_;
    std::array<Usart8251, usart_count> usarts_;
    std::array<UsartLine, usart_count> lines_;
    std::array<PollRange, usart_count> poll_ranges_{};
    std::array<uint16_t, usart_count> expected_{}; // bytes the program waits for, for the next wait
    std::array<ClientEnd, usart_count> shown_ends_{}; // shown and not yet taken by an error reset
    std::array<bool, usart_count> end_may_show_{};     // the line end may have ended its client since last asked
    bool poll_ranges_valid_ = false;

    std::array<InterruptHandler, 256> vectors_{};
    bool interrupt_flag_ = true;
    bool servicing = false; // in service(), or in a handler it called
    bool builtin_interrupt_level_ = false;
    bool builtin_route_shared_ = false; // a board channel's switch puts it on the built-in port's line too
    // Where each board channel's interrupt goes: its switch, set once.
    std::array<SerialExtensionBoard::InterruptRoute, SerialExtensionBoard::channel_count> board_routes_{};

    Recording recording_ = Recording::off;
    std::vector<PortAccessRecord> recorded_;

    Waker waker_{*this};
    bool waker_registered_ = false;
};
