// The run sequence in one process, on a DOS double that records what it is
// asked: what is changed on the way in is put back on the way out.

#include "control/run_sequence.h"
#include "platform/console/console.h"
#include "support/recording_ports.h"
#include "protocol/link.h"
#include "support/failing_dos.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Calls that change DOS state go into `calls` in order, while queries are answered without a
// trace, so an empty list means that nothing was changed.
class RecordingDos final : public FailingDos {
public:
    uint8_t select_disk(uint8_t drive) override
    {
        calls.push_back("select " + std::string(1, static_cast<char>('A' + drive)));
        current = drive;
        return 26;
    }
    uint8_t current_disk() override { return current; }
    DosError current_directory(uint8_t, char (&out)[dos_directory_capacity]) override
    {
        // The drive asked for is ignored: the answer follows `current`, and a recorded cd does not
        // alter it. Drive 2 (C:) gives WORK, any other the root as an empty string.
        std::strcpy(out, current == 2 ? "WORK" : "");
        return DosError::none;
    }
    DosError change_directory(const char* path) override
    {
        calls.push_back(std::string("cd ") + path);
        return DosError::none;
    }
    uint8_t get_ctrl_break() override { return ctrl_break; }
    void set_ctrl_break(uint8_t state) override
    {
        calls.push_back("break " + std::to_string(state));
        ctrl_break = state;
    }
    // A q is waiting from the start, so a run that polls the keyboard need not block.
    bool input_status() override { return true; }
    uint8_t console_input() override { return 'q'; }

    std::vector<std::string> calls;
    uint8_t current = 2;
    uint8_t ctrl_break = 1;
};

class RunSequence : public testing::Test {
protected:
    void SetUp() override
    {
        port_access_install(&ports);
        console_capture(&console);
        test_support::reset_server_globals();
    }
    void TearDown() override
    {
        // The capture and port hooks point at members of this fixture, so they are cleared before
        // those go.
        console_capture(nullptr);
        port_access_install(nullptr);
        test_support::reset_server_globals();
    }

    // Builds argv as main gets it: run({"/?"}) passes argc 2 and {"kob", "/?", nullptr}, the
    // closing null not being counted.
    int run(std::vector<const char*> arguments, LineBringUp bring_up = nullptr)
    {
        arguments.insert(arguments.begin(), "kob");
        std::vector<char*> argv;
        for (const char* argument : arguments)
            argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        return run_sequence(static_cast<int>(arguments.size()), argv.data(), bring_up);
    }

    RecordingPorts ports;
    RecordingDos dos;
    // Declared after `dos`, which it refers to, so it is also destroyed first.
    InstalledDos installed{dos};
    std::string console;
};

TEST_F(RunSequence, PutsTheStartDriveDirectoryAndCtrlBreakBack)
{
    EXPECT_EQ(run({"A:\\POCKET", "B:"}), 0);
    // Four calls at least, so that the last three checked below do not overlap the first.
    ASSERT_GE(dos.calls.size(), 4u);
    EXPECT_EQ(dos.calls.front(), "break 0");
    std::vector<std::string> last(dos.calls.end() - 3, dos.calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"break 1", "select C", "cd C:\\WORK"}));
    EXPECT_EQ(console.substr(console.size() - 16), "\n  --- Exit ---\n");
    EXPECT_NE(console.find(" A|A:\\\n B|B:\\\n C|C:\\WORK\n"), std::string::npos) << console;
}

TEST_F(RunSequence, ACtrlBreakThatWasOffStaysOff)
{
    // Starting from off, a restore that blindly switched Ctrl-Break on would show here.
    dos.ctrl_break = 0;
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(dos.calls.front(), "break 0");
    EXPECT_EQ(dos.ctrl_break, 0);
}

TEST_F(RunSequence, ALineThatCannotBeBroughtUpChangesNothing)
{
    EXPECT_EQ(run({"A:\\"}, [] { return false; }), 1);
    // Not even Ctrl-Break was touched, so the line is brought up before the first change to DOS.
    EXPECT_TRUE(dos.calls.empty());
    EXPECT_EQ(console, "\n Wexlin 'KOB' for PC-9801 series\n  Ver1.0\n Error: Can't initialize RS-232C port\n");
    EXPECT_TRUE(ports.records.empty()) << "the port was never opened, so it is not closed";
}

TEST_F(RunSequence, TheUsageRequestTouchesNothing)
{
    EXPECT_EQ(run({"/?"}), 1);
    EXPECT_TRUE(dos.calls.empty());
    EXPECT_TRUE(ports.records.empty());
}
} // namespace
