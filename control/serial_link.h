#pragma once
// The server's one link: its construction brings channel 0 up with the
// default LinkConfig, its destruction closes the channel (only when the open
// succeeded). -B and -P reach it through serial_link.

#include <cstdint>
#include <functional>

// Brings the host line up behind the emulated port before channel 0 opens;
// answers false when it cannot (having said why on standard error). Empty:
// the port is there as it is.
using LineBringUp = std::function<bool()>;

class SerialLink {
public:
    explicit SerialLink(const LineBringUp& bring_up_line);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // -B: the text after the letter, as typed.
    void set_line_speed(const char* text);
    // -P: the text after the letter, as typed.
    void set_line_format(const char* text);

private:
    bool opened_ = false;
};

extern SerialLink* serial_link;
