#pragma once
// Both ends of a real line for tests of what a line's descriptor does: a
// pseudo-terminal whose slave is raw and non-blocking (VMIN 0, VTIME 0, as
// the line ends set it), and a loopback TCP connection whose near end is
// non-blocking. `near` is the end under test, `far` the one the test
// writes on. Either is -1 when it could not be made.

class RawPtyPair {
public:
    RawPtyPair();
    ~RawPtyPair();
    RawPtyPair(const RawPtyPair&) = delete;
    RawPtyPair& operator=(const RawPtyPair&) = delete;

    int near = -1; // the slave
    int far = -1;  // the master
};

class LoopbackTcpPair {
public:
    LoopbackTcpPair();
    ~LoopbackTcpPair();
    LoopbackTcpPair(const LoopbackTcpPair&) = delete;
    LoopbackTcpPair& operator=(const LoopbackTcpPair&) = delete;

    int near = -1;
    int far = -1;
};
