#include "platform/pc98/pc98_machine.h"

#include "platform/pc98/pc98_port_decode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {
constexpr uint32_t fast_timer_clock_hz = 2457600;
constexpr uint32_t slow_timer_clock_hz = 1996800;
constexpr uint8_t timer_clock_bit = 0x20; // port 42h bit 5

// The USART counter of the 8253 and the master's line of the built-in port.
constexpr unsigned usart_timer_counter = 2;
constexpr SerialExtensionBoard::InterruptRoute builtin_route{SerialExtensionBoard::Controller::master, 4};
constexpr unsigned cascade_line = 7;

// 8255 port C bits 0-2: the built-in port's interrupt enables.
constexpr uint8_t enable_receive_ready = 0x01;
constexpr uint8_t enable_transmit_empty = 0x02;
constexpr uint8_t enable_transmit_ready = 0x04;

// Signal-line bits (low when the line is on).
constexpr uint8_t signal_ci = 0x80;
constexpr uint8_t signal_cs = 0x40;
constexpr uint8_t signal_cd = 0x20;

constexpr uint8_t non_specific_eoi = 0x20;

// The 8255's offsets from port C on: port C and the bit set/reset control.
constexpr uint8_t ppi_port_c = 2;

unsigned board_channel(unsigned usart) { return usart - 1; }
} // namespace

Pc98Machine::Pc98Machine(Pc98Settings settings)
    : machine_settings_(settings),
      master_(Pic8259::CascadeRole::master),
      slave_(Pic8259::CascadeRole::slave, {.int_changed = [this](bool level) { master_.set_input(cascade_line, level); }}),
      pit_({.count_loaded =
               [this](unsigned counter, uint32_t) {
                   if (counter == usart_timer_counter)
                       update_frame(builtin_usart);
               }}),
      ppi_({.read_port_a = [] { return uint8_t{0xFF}; }, // Assumption: the DIP switches read all off
           .read_port_b = [this] { return signal_lines(builtin_usart); },
           .port_c_written = nullptr}), // the board map drives the line (write_port)
      board_(settings.switch_setting,
            {.interrupt_changed = [this](unsigned channel, bool) { drive_interrupt_route(board_.route(channel)); },
             .rate_changed = [this](unsigned channel, uint32_t) { update_frame(channel + 1); },
             .read_signal_lines = [this](unsigned channel) { return signal_lines(channel + 1); }}),
      usarts_{Usart8251(usart_lines(0)), Usart8251(usart_lines(1)), Usart8251(usart_lines(2))}
{
    // The switches are set once, on the board.
    for (unsigned channel = 0; channel < SerialExtensionBoard::channel_count; ++channel) {
        board_routes_[channel] = board_.route(channel);
        if (board_routes_[channel] == builtin_route)
            builtin_route_shared_ = true;
    }
    initialise_as_the_bios_does();
}

Pc98Machine::~Pc98Machine() { detach_lines(); }

Usart8251::Lines Pc98Machine::usart_lines(unsigned index)
{
    return {
        .transmit = [this, index](uint8_t byte) { return lines_[index].transmit(byte); },
        .outputs_changed = [this, index] { usart_pins_changed(index); },
        .controls_changed = [this, index] { usart_controls_changed(index); },
        .mode_written = [this, index](uint8_t) { update_frame(index); },
        .errors_reset = [this, index] { client_end_taken(index); },
    };
}

// What the PC-9801's BIOS leaves behind for a DOS program: both 8259As
// initialised (master vectors 08h-0Fh with the slave on IR7 in special
// fully nested mode, slave vectors 10h-17h), the system 8255 with ports A
// and B as inputs and port C as outputs, and counter 2 at 9600 bit/s.
// Assumption: every 8259A line masked (no device here but the serial
// ones interrupts, and each driver unmasks its own line); the USARTs reset
// and waiting for a mode.
void Pc98Machine::initialise_as_the_bios_does()
{
    master_.write(0, 0x11); // ICW1: edge triggered, cascaded, ICW4 follows
    master_.write(1, 0x08); // ICW2: vectors 08h-0Fh
    master_.write(1, 0x80); // ICW3: a slave on IR7
    master_.write(1, 0x1D); // ICW4: special fully nested, buffered master, 8086
    master_.write(1, 0xFF); // OCW1
    slave_.write(0, 0x11);
    slave_.write(1, 0x10); // vectors 10h-17h
    slave_.write(1, 0x07); // slave identity 7
    slave_.write(1, 0x09); // buffered slave, 8086
    slave_.write(1, 0xFF);

    ppi_.write(3, 0x92); // mode 0: A in, B in, C out

    uint16_t count = machine_settings_.clock_1_9968_mhz ? 13 : 16;
    pit_.write(3, 0xB6); // counter 2, low then high, mode 3, binary
    pit_.write(usart_timer_counter, count & 0xFF);
    pit_.write(usart_timer_counter, count >> 8);
}

// The board map. What a read or a write does at each chip; which port
// reaches which chip is the decode table's (pc98_port_decode.h), from
// which the handler tables below are made, so the per-access cost is one
// indexed call with the chip, unit and offset fixed in it.

template <PortDecode decoded>
uint8_t Pc98Machine::read_at(Pc98Machine& machine, uint16_t)
{
    constexpr PortDevice device = decoded.device;
    if constexpr (device == PortDevice::master_pic)
        return machine.master_.read(decoded.offset);
    else if constexpr (device == PortDevice::slave_pic)
        return machine.slave_.read(decoded.offset);
    else if constexpr (device == PortDevice::usart)
        return machine.usarts_[decoded.unit].read(decoded.offset);
    else if constexpr (device == PortDevice::system_ppi)
        return machine.ppi_.read(decoded.offset);
    else if constexpr (device == PortDevice::system_port)
        // Assumption: the port's other bits read 0.
        return machine.machine_settings_.clock_1_9968_mhz ? timer_clock_bit : 0x00;
    else if constexpr (device == PortDevice::timer)
        return machine.pit_.read(decoded.offset);
    else if constexpr (device == PortDevice::board)
        return machine.board_.read(decoded.unit, decoded.offset);
    else
        return 0xFF; // Assumption: a port nothing answers (the wait ports too) reads as an open bus
}

template <PortDecode decoded>
void Pc98Machine::write_at(Pc98Machine& machine, uint16_t, uint8_t value)
{
    constexpr PortDevice device = decoded.device;
    if constexpr (device == PortDevice::master_pic) {
        machine.master_.write(decoded.offset, value);
    } else if constexpr (device == PortDevice::slave_pic) {
        machine.slave_.write(decoded.offset, value);
    } else if constexpr (device == PortDevice::usart) {
        machine.usarts_[decoded.unit].write(decoded.offset, value);
    } else if constexpr (device == PortDevice::system_ppi) {
        machine.ppi_.write(decoded.offset, value);
        // Port C (written, or one bit set or reset) holds the built-in
        // port's interrupt enables: the line follows at once.
        if constexpr (decoded.offset >= ppi_port_c)
            machine.update_builtin_interrupt();
    } else if constexpr (device == PortDevice::timer) {
        machine.pit_.write(decoded.offset, value);
    } else if constexpr (device == PortDevice::board) {
        machine.board_.write(decoded.unit, decoded.offset, value);
    }
    // Else nothing is there to take the write: the wait ports (the write
    // itself is the wait), the system port (its clock bit is a setting of
    // the machine) and every port nothing answers.
}

using PortReader = uint8_t (*)(Pc98Machine&, uint16_t);
using PortWriter = void (*)(Pc98Machine&, uint16_t, uint8_t);

namespace {
// The fixed ports above FFh, looked at one by one.
constexpr auto fixed_high_decodes = [] {
    std::array<PortDecode, port_decode_detail::fixed_high_rows.size()> decodes{};
    for (size_t i = 0; i < decodes.size(); ++i)
        decodes[i] = port_decode_detail::fixed_high_rows[i].decode;
    return decodes;
}();
constexpr auto every_low_byte = std::make_index_sequence<256>();
constexpr auto every_high_port = std::make_index_sequence<fixed_high_decodes.size()>();
} // namespace

struct Pc98Machine::BoardMap {
    // A handler for each entry of `decodes`; `unmapped` where it has none.
    template <const auto& decodes, size_t... index>
    static constexpr auto readers(PortReader unmapped, std::index_sequence<index...>)
    {
        return std::array<PortReader, sizeof...(index)>{
            (decodes[index].device == PortDevice::none ? unmapped : &read_at<decodes[index]>)...};
    }
    template <const auto& decodes, size_t... index>
    static constexpr auto writers(PortWriter unmapped, std::index_sequence<index...>)
    {
        return std::array<PortWriter, sizeof...(index)>{
            (decodes[index].device == PortDevice::none ? unmapped : &write_at<decodes[index]>)...};
    }

    // Ports 00h-FFh: a fixed port, else (a board byte of 0) the board's.
    static const std::array<PortReader, 256> fixed_readers;
    static const std::array<PortWriter, 256> fixed_writers;
    // The board's under its board byte, by low byte.
    static const std::array<PortReader, 256> board_readers;
    static const std::array<PortWriter, 256> board_writers;
    static const std::array<PortReader, fixed_high_decodes.size()> high_readers;
    static const std::array<PortWriter, fixed_high_decodes.size()> high_writers;
};

using port_decode_detail::board_by_low_byte;
using port_decode_detail::fixed_by_low_byte;
constexpr std::array<PortReader, 256> Pc98Machine::BoardMap::fixed_readers =
    readers<fixed_by_low_byte>(&read_off_the_low_ports, every_low_byte);
constexpr std::array<PortWriter, 256> Pc98Machine::BoardMap::fixed_writers =
    writers<fixed_by_low_byte>(&write_off_the_low_ports, every_low_byte);
constexpr std::array<PortReader, 256> Pc98Machine::BoardMap::board_readers =
    readers<board_by_low_byte>(&read_at<PortDecode{}>, every_low_byte);
constexpr std::array<PortWriter, 256> Pc98Machine::BoardMap::board_writers =
    writers<board_by_low_byte>(&write_at<PortDecode{}>, every_low_byte);
constexpr std::array<PortReader, fixed_high_decodes.size()> Pc98Machine::BoardMap::high_readers =
    readers<fixed_high_decodes>(nullptr, every_high_port);
constexpr std::array<PortWriter, fixed_high_decodes.size()> Pc98Machine::BoardMap::high_writers =
    writers<fixed_high_decodes>(nullptr, every_high_port);

// A port that is no fixed port below 100h: a fixed one above, or the
// board's under its board byte, or nothing.
uint8_t Pc98Machine::read_off_the_low_ports(Pc98Machine& machine, uint16_t port)
{
    for (size_t i = 0; i < fixed_high_decodes.size(); ++i) {
        if (port_decode_detail::fixed_high_rows[i].port == port)
            return BoardMap::high_readers[i](machine, port);
    }
    if ((port >> 8) == machine.machine_settings_.board_byte)
        return BoardMap::board_readers[port & 0xFF](machine, port);
    return read_at<PortDecode{}>(machine, port);
}

void Pc98Machine::write_off_the_low_ports(Pc98Machine& machine, uint16_t port, uint8_t value)
{
    for (size_t i = 0; i < fixed_high_decodes.size(); ++i) {
        if (port_decode_detail::fixed_high_rows[i].port == port)
            return BoardMap::high_writers[i](machine, port, value);
    }
    if ((port >> 8) == machine.machine_settings_.board_byte)
        BoardMap::board_writers[port & 0xFF](machine, port, value);
}

uint8_t Pc98Machine::read_port(uint16_t port)
{
    if (port <= 0xFF)
        return BoardMap::fixed_readers[port](*this, port);
    return read_off_the_low_ports(*this, port);
}

void Pc98Machine::write_port(uint16_t port, uint8_t value)
{
    if (port <= 0xFF)
        BoardMap::fixed_writers[port](*this, port, value);
    else
        write_off_the_low_ports(*this, port, value);
}

// The processor side.

uint8_t Pc98Machine::in(uint16_t port)
{
    uint8_t value = read_port(port);
    if (recording_ == Recording::on)
        recorded_.push_back({PortDirection::in, port, value});
    return value;
}

void Pc98Machine::out(uint16_t port, uint8_t value)
{
    if (recording_ == Recording::on)
        recorded_.push_back({PortDirection::out, port, value});
    write_port(port, value);
    service();
}

void Pc98Machine::interrupts_off() { interrupt_flag_ = false; }

void Pc98Machine::interrupts_on()
{
    interrupt_flag_ = true;
    service();
}

void Pc98Machine::set_recording(Recording on) { recording_ = on; }

// Hands waiting bytes to the USARTs and runs the handlers of the
// interrupts that may go through, until neither has anything to do. A
// handler's own port writes come back here and return at once: handlers
// are never nested, and the loop looks again when one returns.
void Pc98Machine::service()
{
    if (servicing)
        return;
    servicing = true;
    for (;;) {
        deliver_staged_bytes();
        if (!interrupt_flag_ || !master_.interrupt_requested())
            break;
        dispatch_interrupt();
    }
    for (unsigned index = 0; index < usart_count; ++index) {
        if (end_may_show_[index])
            show_client_end(index);
    }
    servicing = false;
}

// Where one client's bytes end. Assumption: the end is shown as a framing
// error without a character, as a line cut in the middle of a character
// leaves it, and only once every byte before it has been read from the
// USART, so a driver that sees the flag with its ring empty knows the
// client's bytes are all taken. A line that went away with its client
// shows DSR off with it; a client that closed a line which stays leaves
// DSR as the line has it. Nothing of the next client comes until the
// driver's error reset takes the end.
//
// A line end's client end changes only when it reads, waits or writes, so
// it is asked again only after a read or a wait (end_may_show_; a write's
// discovery shows at the next wait, which then returns at once), not after
// every port access of the driver.
void Pc98Machine::show_client_end(unsigned index)
{
    if (!end_may_show_[index])
        return;
    UsartLine& line = lines_[index];
    if (shown_ends_[index] != ClientEnd::none || !line.attached()) {
        end_may_show_[index] = false; // until the end is taken, or a line is attached
        return;
    }
    if (line.has_staged() || usarts_[index].rxrdy())
        return; // asked again once these are read
    end_may_show_[index] = false;
    ClientEnd end = line.line()->client_end();
    if (end == ClientEnd::none)
        return;
    shown_ends_[index] = end;
    usarts_[index].receive_framing_error();
    update_dsr(index);
}

void Pc98Machine::client_end_taken(unsigned index)
{
    if (shown_ends_[index] == ClientEnd::none)
        return;
    shown_ends_[index] = ClientEnd::none;
    end_may_show_[index] = true;
    if (lines_[index].attached())
        lines_[index].line()->take_client_end();
    update_dsr(index);
}

void Pc98Machine::update_dsr(unsigned index)
{
    bool dsr = lines_[index].modem_status().dsr;
    if (shown_ends_[index] == ClientEnd::gone)
        dsr = false;
    usarts_[index].set_dsr(dsr);
}

void Pc98Machine::dispatch_interrupt()
{
    unsigned line = master_.acknowledge();
    bool through_slave = master_.has_slave_on(line);
    uint8_t vector = through_slave ? slave_.vector_for(slave_.acknowledge()) : master_.vector_for(line);
    InterruptHandler handler = vectors_[vector];

    interrupt_flag_ = false;
    if (handler) {
        handler();
    } else {
        // Assumption: a vector without a handler ends its interrupt at once,
        // as a BIOS default handler does, so the line is not blocked for good.
        if (through_slave)
            slave_.write(0, non_specific_eoi);
        master_.write(0, non_specific_eoi);
    }
    interrupt_flag_ = true; // the interrupt return restores the flag
}

bool Pc98Machine::usart_takes_bytes(unsigned index) const
{
    const Usart8251& usart = usarts_[index];
    return usart.receiver_enabled() && usart.rts() && !usart.rxrdy();
}

bool Pc98Machine::wants_input(unsigned index) const
{
    const Usart8251& usart = usarts_[index];
    return lines_[index].attached() && usart.receiver_enabled() && usart.rts() && !lines_[index].staging_full();
}

void Pc98Machine::deliver_staged_bytes()
{
    for (unsigned index = 0; index < usart_count; ++index) {
        if (lines_[index].has_staged() && usart_takes_bytes(index))
            usarts_[index].receive(lines_[index].take_staged());
    }
}

// Wiring of the chips' lines.

void Pc98Machine::usart_pins_changed(unsigned index)
{
    if (index == builtin_usart) {
        update_builtin_interrupt();
        return;
    }
    const Usart8251& usart = usarts_[index];
    board_.set_usart_pins(board_channel(index), usart.rxrdy(), usart.txrdy(), usart.txempty());
}

void Pc98Machine::usart_controls_changed(unsigned index)
{
    const Usart8251& usart = usarts_[index];
    UsartLine& line = lines_[index];
    line.set_modem_control({.rts = usart.rts(), .dtr = usart.dtr()});
    line.set_break(usart.sending_break());
    // RTS up again: bytes waiting in the host may come (the port write
    // that raised it delivers them).
    if (usart.rts() && usart.receiver_enabled() && !line.has_staged()) {
        line.pull();
        end_may_show_[index] = true;
    }
}

void Pc98Machine::update_frame(unsigned index)
{
    uint32_t usart_clock_hz = 0;
    if (index == builtin_usart) {
        uint32_t timer_clock = machine_settings_.clock_1_9968_mhz ? slow_timer_clock_hz : fast_timer_clock_hz;
        usart_clock_hz = timer_clock / pit_.count(usart_timer_counter);
    } else {
        // The board's rate generator runs at 16 clocks per bit of the rate.
        usart_clock_hz = SerialExtensionBoard::bits_per_second_for_rate(board_.rate_value(board_channel(index))) * 16;
    }
    if (usart_clock_hz == 0)
        return;
    if (std::optional<LineFrame> frame = line_frame_for_mode(usarts_[index].mode(), usart_clock_hz))
        lines_[index].set_frame(*frame);
}

void Pc98Machine::update_builtin_interrupt()
{
    const Usart8251& usart = usarts_[builtin_usart];
    uint8_t enables = ppi_.port_c_latch();
    bool level = (usart.rxrdy() && (enables & enable_receive_ready)) ||
                 (usart.txempty() && (enables & enable_transmit_empty)) ||
                 (usart.txrdy() && (enables & enable_transmit_ready));
    if (level == builtin_interrupt_level_)
        return; // the line is as it was: every port write of a handler comes here
    builtin_interrupt_level_ = level;
    drive_interrupt_route(builtin_route);
}

// An 8259A line is the OR of everything wired to it.
void Pc98Machine::drive_interrupt_route(SerialExtensionBoard::InterruptRoute route)
{
    using Controller = SerialExtensionBoard::Controller;
    if (route.controller == Controller::none)
        return;
    bool builtin = route == builtin_route;
    bool level = builtin && builtin_interrupt_level_;
    // The built-in port's own line, at every byte, walks no channel whose
    // switch sends it elsewhere.
    for (unsigned channel = 0; (!builtin || builtin_route_shared_) && channel < SerialExtensionBoard::channel_count;
         ++channel) {
        if (board_routes_[channel] == route && board_.interrupt_level(channel))
            level = true;
    }
    (route.controller == Controller::master ? master_ : slave_).set_input(route.line, level);
}

uint8_t Pc98Machine::signal_lines(unsigned index)
{
    ModemStatus status = lines_[index].refresh_modem_status();
    update_dsr(index);
    return static_cast<uint8_t>(signal_ci | (status.cts ? 0 : signal_cs) | (status.dcd ? 0 : signal_cd));
}

size_t Pc98Machine::staged_bytes(unsigned usart) const { return lines_[usart].staged_count(); }

// The far sides.

void Pc98Machine::attach_line(unsigned usart, LineEnd* line)
{
    if (usart >= usart_count)
        return;
    lines_[usart].attach(line);
    if (line) {
        const Usart8251& chip = usarts_[usart];
        update_frame(usart);
        lines_[usart].set_modem_control({.rts = chip.rts(), .dtr = chip.dtr()});
        lines_[usart].set_break(chip.sending_break());
    }
    shown_ends_[usart] = ClientEnd::none;
    end_may_show_[usart] = true;
    update_dsr(usart);
    update_waker_registration();
}

void Pc98Machine::detach_lines()
{
    for (UsartLine& line : lines_)
        line.detach();
    update_waker_registration();
}

void Pc98Machine::update_waker_registration()
{
    bool any = std::any_of(lines_.begin(), lines_.end(), [](const UsartLine& line) { return line.attached(); });
    if (any && !waker_registered_)
        idle_add_waker(&waker_);
    else if (!any && waker_registered_)
        idle_remove_waker(&waker_);
    waker_registered_ = any;
}

void Pc98Machine::push_received_byte(unsigned usart, uint8_t byte)
{
    usarts_[usart % usart_count].receive(byte);
    service();
}

void Pc98Machine::push_received_break(unsigned usart)
{
    usarts_[usart % usart_count].receive_break();
    service();
}

int Pc98Machine::usart_of_data_port(uint16_t port) const
{
    PortDecode decoded = decode_port(port, machine_settings_.board_byte);
    if (decoded.device != PortDevice::usart || decoded.offset != 0)
        return -1;
    return decoded.unit;
}

// The idle wait.

void Pc98Machine::expect_received(uint16_t data_port, uint16_t count)
{
    int usart = usart_of_data_port(data_port);
    if (usart >= 0)
        expected_[static_cast<unsigned>(usart)] = count;
}

// How many bytes the line end may gather before it wakes the wait: what the
// program waits for beyond those the machine holds already.
size_t Pc98Machine::input_threshold(unsigned index) const
{
    size_t held = lines_[index].staged_count() + (usarts_[index].rxrdy() ? 1 : 0);
    return expected_[index] > held ? expected_[index] - held : 1;
}

void Pc98Machine::retry_held_byte(unsigned index)
{
    if (!usarts_[index].transmit_pending())
        return;
    lines_[index].line()->flush();
    end_may_show_[index] = true; // a flush can find the line gone
    usarts_[index].retry_transmit();
}

int Pc98Machine::before_wait(std::vector<WaitItem>& descriptors)
{
    for (unsigned index = 0; index < usart_count; ++index) {
        if (lines_[index].attached())
            retry_held_byte(index);
    }
    service();

    size_t base = descriptors.size();
    int timeout = -1;
    for (unsigned index = 0; index < usart_count; ++index) {
        poll_ranges_[index] = {};
        UsartLine& line = lines_[index];
        if (!line.attached())
            continue;
        line.line()->flush();
        // A write or flush may have found the line gone: an end to show
        // makes the wait return at once, so that it shows.
        end_may_show_[index] = true;
        bool end_to_show = shown_ends_[index] == ClientEnd::none && line.line()->client_end() != ClientEnd::none;
        size_t first = descriptors.size();
        bool input = wants_input(index);
        // The threshold first: a line end that sleeps through a block
        // leaves its descriptor's input out of the wait.
        line.line()->set_input_threshold(input ? input_threshold(index) : 1);
        line.line()->add_poll_descriptors(descriptors);
        if (!input) {
            // Delivery is paused (RTS off, or the staging buffer is full):
            // data that would wake the wait could not be taken, and the
            // wait would spin. Hang-ups are still reported.
            for (size_t d = first; d < descriptors.size(); ++d)
                descriptors[d].events &= ~wait_input;
        }
        poll_ranges_[index] = {first - base, descriptors.size() - first};
        bool deliverable = (line.has_staged() && usart_takes_bytes(index)) ||
                           (input && (line.may_hold_more() || line.line()->holds_input())) ||
                           (end_to_show && !line.has_staged() && !usarts_[index].rxrdy());
        timeout = deliverable ? 0 : earliest_timeout(timeout, line.line()->retry_timeout_ms());
    }
    poll_ranges_valid_ = true;
    return timeout;
}

void Pc98Machine::after_wait(const WaitItem* descriptors, size_t count)
{
    for (unsigned index = 0; index < usart_count; ++index) {
        UsartLine& line = lines_[index];
        if (!line.attached())
            continue;
        PollRange range = poll_ranges_[index];
        if (poll_ranges_valid_ && descriptors && range.first + range.count <= count)
            line.line()->after_poll(descriptors + range.first, range.count);
        else
            line.line()->after_poll(nullptr, 0);
        retry_held_byte(index);
        line.refresh_modem_status();
        update_dsr(index);
        if (wants_input(index))
            line.pull();
        end_may_show_[index] = true;
    }
    poll_ranges_valid_ = false;
    expected_.fill(0);
    service();
}

int Pc98Machine::Waker::before_wait(std::vector<WaitItem>& descriptors) { return machine.before_wait(descriptors); }

void Pc98Machine::Waker::after_wait(const WaitItem* descriptors, size_t count) { machine.after_wait(descriptors, count); }
