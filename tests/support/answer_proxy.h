#pragma once
// A proxy between a client and the real server over TCP that alters the
// server's answers: a line that damages one byte, a server that lies about
// a file, or one that goes away.
//
// Principles of operation: the proxy listens on 127.0.0.1 (line() is the
// client's --line) and, for each client that connects, connects to the
// server at `server_port` and passes bytes both ways on a thread of its own,
// one client after another. The client's requests are read as kobc sends
// them: a head and its body in one run (taken apart again), each block of
// a write in one piece, so a run of bytes from the client is one of these. The server's
// bytes are read one at a time. Each fault acts once (the first time its
// moment comes) and counts what it did; the counts may be read at any
// moment. Every wait is bounded, so a broken client fails the test rather
// than hangs it.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace test_support {

enum class AnswerFault : uint8_t {
    none,
    // The answer to write block number `block` (from 0, counted over one
    // client's connection) arrives as `byte` (21h: a refused checksum; FFh: the
    // error byte; anything else: line noise).
    write_answer,
    // The answer to write block number `block` never arrives: a line that
    // lost it (the server goes on as it was).
    write_answer_lost,
    // The read block after the client's answer number `block` (from 0,
    // over one client's connection) never arrives: the server waits for
    // its answer, the client for the block.
    read_block_lost,
    // The first read asks the server for `count` bytes, whatever the
    // client asked: the read ends short.
    short_read,
    // The first read is answered by the proxy with blocks of 128 bytes for
    // as long as the client takes them; the server sees a read of 0 bytes.
    endless_read,
    // The second answer byte of the first delete (2Eh) or rename (2Dh),
    // `code`, arrives as FFh: a change that took effect, reported as failed.
    change_answer,
    // The first handle information gives a length one byte longer than
    // the file's: a server whose account differs from the transfer.
    handle_length,
    // The first request head whose code is `code` reaches the server with
    // the code `byte`: a line that flipped a bit of a head.
    request_code,
    // The first client is dropped before any byte of it is passed, and
    // the proxy stops listening: a server that was killed.
    vanish,
};

struct FaultPlan {
    AnswerFault fault = AnswerFault::none;
    unsigned block = 0;   // write_answer, write_answer_lost, read_block_lost
    uint8_t byte = 0x21;  // write_answer, request_code
    uint32_t count = 0;   // short_read
    uint8_t code = 0x2E;  // change_answer, request_code
};

class AnswerProxy {
public:
    AnswerProxy(int server_port, FaultPlan plan);
    ~AnswerProxy();
    AnswerProxy(const AnswerProxy&) = delete;
    AnswerProxy& operator=(const AnswerProxy&) = delete;

    bool listening() const { return port_ > 0; }
    std::string line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // How often the fault acted (0 or 1), and the blocks an endless read sent.
    unsigned faults_done() const { return faults_done_; }
    unsigned blocks_made_up() const { return blocks_made_up_; }

private:
    void accept_clients();
    void serve(int client);

    FaultPlan plan_;
    int server_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    std::atomic<unsigned> faults_done_{0};
    std::atomic<unsigned> blocks_made_up_{0};
    std::thread thread_;
};

// The port of a server's "tcp:HOST:PORT" line, 0 when it has none.
int port_of_line(const std::string& line);

} // namespace test_support
