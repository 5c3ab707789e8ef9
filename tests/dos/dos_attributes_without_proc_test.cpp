// Setting and reading attributes where /proc is not mounted (some
// containers): the entry's own descriptor is used, no /proc/self/fd path.
// Each case runs in a process of its own, in a mount namespace whose /proc
// is an empty tmpfs; where this process may not make one, the test skips.

#include "support/host_backends.h"
#include "dos_fixture.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Hides /proc from this process; false where it may not.
bool hide_proc()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

bool may_hide_proc()
{
    pid_t child = ::fork();
    if (child == 0)
        std::_Exit(hide_proc() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AttributesWithoutProc : public DosDrivesTest {
protected:
    void SetUp() override
    {
        if (!may_hide_proc())
            GTEST_SKIP() << "cannot make a mount namespace without /proc here";
        // A fresh process for each case: nothing there has looked for /proc before it went.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        a.file("file", "x");
        a.directory("dir");
    }

    uint8_t listed_attributes(const char* path)
    {
        FindRecord record;
        if (dos.find_first(path, 0x37, record) != DosError::none)
            return 0xFF;
        return found_in(record).attributes;
    }

    // Runs `steps` without /proc and exits with what they answer.
    template <typename Steps>
    [[noreturn]] void without_proc(Steps steps)
    {
        if (!hide_proc())
            std::_Exit(100);
        std::_Exit(steps());
    }
};

// Every step runs in one process without /proc: the exit status is 0 when
// all did as asked, else the number of the first that did not.
TEST_F(AttributesWithoutProc, SetAndListedAsWithIt)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    EXPECT_EXIT(without_proc([&] {
                    struct Step {
                        const char* path;
                        uint16_t attributes;
                        uint8_t listed;
                    };
                    const Step steps[] = {
                        {"A:\\FILE", 0x22, 0x22}, // hidden, in the extended attribute
                        {"A:\\FILE", 0x05, 0x05}, // read-only (the mode) and system
                        {"A:\\FILE", 0x20, 0x20},
                        {"A:\\DIR", 0x02, 0x12},
                        {"A:\\DIR", 0x00, 0x10},
                    };
                    int number = 0;
                    for (const Step& step : steps) {
                        ++number;
                        if (dos.set_attributes(step.path, step.attributes) != DosError::none ||
                            listed_attributes(step.path) != step.listed)
                            return number;
                    }
                    // What the host keeps, read by its own paths.
                    return a.attribute_of("file") == "0x20" && a.attribute_of("dir") == "0x10" &&
                                   a.mode_of("file") == 0644u
                               ? 0
                               : 99;
                }),
                testing::ExitedWithCode(0), "");
}

TEST_F(AttributesWithoutProc, ACreateKeepsItsAttributes)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    EXPECT_EXIT(without_proc([&] {
                    DosResult<uint16_t> created = dos.create("A:\\NEW.TXT", 0x23);
                    DosResult<uint16_t> again = dos.create("A:\\FILE", 0x22);
                    if (!created.ok() || !again.ok() || dos.close(created.value) != DosError::none ||
                        dos.close(again.value) != DosError::none)
                        return 1;
                    if (listed_attributes("A:\\NEW.TXT") != 0x23 || listed_attributes("A:\\FILE") != 0x22)
                        return 2;
                    return a.attribute_of("NEW.TXT") == "0x22" && a.attribute_of("file") == "0x22" &&
                                   a.mode_of("NEW.TXT") == 0444u
                               ? 0
                               : 3;
                }),
                testing::ExitedWithCode(0), "");
}

} // namespace
