#pragma once
// The real server run in the test's own process, on one thread: the virtual
// DOS over the test's directories, the emulated PC-9801 with its built-in
// USART wired to an in-memory line, the console captured, and channel 0
// open, with the drive table. The test parses a command line, registers its client as a waker of
// the idle wait (platform/host/idle_wait.h) and calls request_loop(); the
// client then runs whenever the server waits, pulls what the server sent,
// and pushes the next bytes or presses a key on the keyboard pipe. The
// fuzzer and the model-based test drive the server so.
//
// The server's globals are put back as a fresh process has them before the
// server starts and again after it has gone, and everything installed is
// uninstalled in the order it was installed, so sessions can follow one
// another in one process.

#include "files/drive_table.h"
#include "platform/dos/virtual_dos.h"
#include "platform/pc98/pc98_machine.h"
#include "support/memory_line.h"
#include "support/server_globals.h"

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class InProcessServer {
public:
    // The USART is wired to the in-memory line, or to `line` where one is
    // given (a real host line end, which the caller keeps alive).
    explicit InProcessServer(const VirtualDosSettings& settings, LineEnd* line = nullptr);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    // Empty when the server is ready to run, else what did not start.
    const std::string& failure() const { return failure_; }
    // The virtual DOS started (the channel may still have failed to open).
    bool dos_started() const { return dos_installed_; }

    // The command line as the run sequence hands it on; arguments[0] is the
    // program's name.
    void parse_command_line(std::vector<std::string> arguments);

    // Protects the directories these drive slots serve now, as --read-only
    // does before serving; false when one cannot be.
    bool protect_drives(const std::vector<size_t>& slots);

    // A byte is still on its way between the client and the server: pushed
    // and not read, staged in the machine, in the USART, in either ring, or
    // queued for the line. When nothing is and the server waits, it waits
    // for bytes the client has not sent.
    bool on_its_way();

    VirtualDos& dos() { return dos_; }
    Pc98Machine& machine() { return machine_; }
    MemoryLinePair& line() { return line_; }
    // What the server printed since the test last cleared it.
    std::string& console() { return console_; }

private:
    struct FreshGlobals {
        FreshGlobals() { reset_server_globals(); }
        ~FreshGlobals() { reset_server_globals(); }
    };

    FreshGlobals fresh_globals_;
    VirtualDos dos_;
    Pc98Machine machine_;
    MemoryLinePair line_;
    std::string console_;
    // The drive table, every drive at the start directory until the
    // command line names one, as the run sequence makes it.
    std::unique_ptr<DriveSlot[]> slots_;
    std::string failure_;
    bool dos_installed_ = false;
    bool channel_open_ = false;
};

} // namespace test_support
