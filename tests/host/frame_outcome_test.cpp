// What became of a frame asked of a terminal, in the words the line end
// reports: the frame's part, the speed's part, and the standard speed
// taken where one of its own was refused. The words are made from the
// outcome's codes at the report, so each way of putting them together is
// pinned here, and one real terminal shows which a host gives.

#include "support/host_backends.h"
#include "line_test_support.h"

#include "platform/base/unique_fd.h"
#include "platform/host/termios_setup.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
using namespace line_test;

TEST(FrameOutcome, TheReportSaysEachPartThatWasNotKept)
{
    const std::string invalid = std::strerror(EINVAL);
    const std::string unsupported = std::strerror(ENOTSUP);
    struct Case {
        const char* what;
        FrameOutcome outcome;
        std::string said;
    } cases[] = {
        {"all kept", {}, ""},
        {"the frame alone", {{0, "the device did not keep the frame"}, {}, false, 0}, "the device did not keep the frame"},
        {"a refused tcsetattr", {{-EINVAL, "tcsetattr"}, {}, false, 0}, "tcsetattr: " + invalid},
        {"a standard speed not kept", {{}, {0, "the device did not keep the speed"}, false, 0},
         "the device did not keep the speed"},
        {"a speed of its own refused", {{}, {-ENOTSUP, "speed 76800 through termios2"}, true, 57600},
         "speed 76800 through termios2: " + unsupported + "; using 57600"},
        {"no standard speed could be set either", {{}, {-EINVAL, "speed 31250 through termios2"}, true, 0},
         "speed 31250 through termios2: " + invalid + "; using 0"},
        {"both", {{0, "the device did not keep the frame"}, {-ENOTSUP, "speed 76800 through termios2"}, true, 57600},
         "the device did not keep the frame; speed 76800 through termios2: " + unsupported + "; using 57600"},
        {"a frame termios cannot carry", {{0, "no frame of 9 data bits"}, {}, false, 0}, "no frame of 9 data bits"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.kept(), c.said.empty()) << c.what;
        EXPECT_EQ(frame_outcome_message(c.outcome), c.said) << c.what;
    }
}

// A pseudo-terminal keeps a standard speed; one termios has no constant
// for is the Linux backends' alone, and the POSIX ones take the nearest
// standard speed in its place and say so.
TEST(FrameOutcome, APseudoTerminalTakesASpeedOfItsOwnWhereTheHostCan)
{
    PtyPair far_end;
    ASSERT_TRUE(far_end.ok());
    UniqueFd slave(::open(far_end.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(slave.valid()) << std::strerror(errno);
    ASSERT_FALSE(tty_make_raw(slave.get(), FlowControl::none).failed());

    FrameOutcome eight_bits = tty_apply_frame(slave.get(), {9600, 8, Parity::none, StopBits::one});
    EXPECT_TRUE(eight_bits.kept()) << frame_outcome_message(eight_bits);

    FrameOutcome custom = tty_apply_frame(slave.get(), {76800, 8, Parity::none, StopBits::one});
    if (linux_backends) {
        EXPECT_TRUE(custom.kept()) << frame_outcome_message(custom);
    } else {
        EXPECT_EQ(frame_outcome_message(custom),
                  std::string("speed 76800 through termios2: ") + std::strerror(ENOTSUP) + "; using 57600");
    }
}

TEST(FrameOutcome, ASaveThatFindsNoTerminalSaysSo)
{
    EXPECT_EQ(failure_message(tty_save_failure(-ENOTTY)), "not a terminal");
    EXPECT_EQ(failure_message(tty_save_failure(-EIO)), std::string("tcgetattr: ") + std::strerror(EIO));
}
} // namespace
