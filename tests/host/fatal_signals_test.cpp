// Real faults in a child process whose keyboard is a pseudo-terminal put in
// raw mode: a write to a page that may not be written, a stack overflow (the handler
// needs its own stack), abort(). The terminal's settings after are those
// before, and the child ends with the fault's own signal.

#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Fault { protected_write, stack_overflow, abort_call };

[[gnu::noinline]] int overflow(int depth)
{
    volatile char room[1024];
    room[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0; // never: the stack runs out first
    return overflow(depth + 1) + room[0];
}

[[noreturn]] void commit(Fault fault)
{
    switch (fault) {
    case Fault::protected_write: {
        // Not a null pointer, which a sanitizer would report before the store.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            *static_cast<volatile int*>(page) = 1;
        break;
    }
    case Fault::stack_overflow:
        std::exit(overflow(0));
    case Fault::abort_call:
        std::abort();
    }
    std::_Exit(100); // the fault did not end the process
}

struct Case {
    Fault fault;
    int signal;
    const char* name;
};

class FatalSignals : public testing::TestWithParam<Case> {};

TEST_P(FatalSignals, PutTheKeyboardTerminalBackAndEndTheProcessWithTheFault)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int keyboard = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(keyboard, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // A sanitizer's own crash handlers give way: the fault is to end the
        // child as it ends a plain build.
        for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            std::signal(signal_number, SIG_DFL);
        signals_as_ctrl_c_install();
        termios raw{};
        if (terminal_set_ctrl_break(keyboard, CtrlBreak::off) != 0 || ::tcgetattr(keyboard, &raw) != 0 ||
            (raw.c_lflag & ICANON))
            std::_Exit(101);
        commit(GetParam().fault);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal) << strsignal(WTERMSIG(status));
    termios after{};
    ASSERT_EQ(::tcgetattr(keyboard, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::string(after.c_cc, after.c_cc + NCCS), std::string(before.c_cc, before.c_cc + NCCS));
    ::close(keyboard);
    ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Faults, FatalSignals,
                         testing::Values(Case{Fault::protected_write, SIGSEGV, "ProtectedWrite"},
                                         Case{Fault::stack_overflow, SIGSEGV, "StackOverflow"},
                                         Case{Fault::abort_call, SIGABRT, "Abort"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
