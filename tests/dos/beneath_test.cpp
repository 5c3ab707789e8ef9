// Opening beneath a served directory answers a descriptor or -errno, by the
// kernel's resolution and by the walk alike.

#include "dos_fixture.h"
#include "platform/dos/beneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

TEST(OpenBeneath, AnswersADescriptorOrMinusErrnoEitherWay)
{
    TemporaryDirectory served;
    served.file("file.txt", "text");
    served.directory("sub");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(served.path().c_str(), real), nullptr);
    UniqueFd root(::open(real, O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    BeneathRoot beneath{root.get(), real};

    struct Case {
        const char* relative;
        int flags;
        int answer; // 0: a descriptor; else -errno
    };
    const Case cases[] = {
        {"", O_RDONLY | O_DIRECTORY, 0},
        {"", O_WRONLY, -EISDIR}, // the root itself, which the walk opens in a step of its own
        {"file.txt", O_RDONLY, 0},
        {"sub", O_RDONLY | O_DIRECTORY, 0},
        {"missing.txt", O_RDONLY, -ENOENT},
        {"file.txt/deeper", O_RDONLY, -ENOTDIR},
    };
    for (ResolveBy by : {ResolveBy::kernel, ResolveBy::walk}) {
        for (const Case& c : cases) {
            int fd = open_beneath(beneath, c.relative, c.flags, 0, by);
            if (c.answer == 0) {
                EXPECT_GE(fd, 0) << "'" << c.relative << "' by " << (by == ResolveBy::walk ? "walk" : "kernel");
                if (fd >= 0)
                    ::close(fd);
            } else {
                EXPECT_EQ(fd, c.answer) << "'" << c.relative << "' by " << (by == ResolveBy::walk ? "walk" : "kernel");
            }
        }
    }
}

} // namespace
