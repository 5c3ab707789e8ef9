// Opening beneath a served directory answers a descriptor or -errno, by the
// kernel's resolution and by the walk alike, and by the walk alone where
// the kernel has no openat2.

#include "dos_fixture.h"
#include "platform/dos/beneath.h"
#include "platform/dos/os_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* relative;
    int flags;
    int answer; // 0: a descriptor; else -errno
};
const Case open_cases[] = {
    {"", host_open::read | host_open::directory, 0},
    {"", host_open::write, -EISDIR}, // the root itself, which the walk opens in a step of its own
    {"file.txt", host_open::read, 0},
    {"sub", host_open::read | host_open::directory, 0},
    {"missing.txt", host_open::read, -ENOENT},
    {"file.txt/deeper", host_open::read, -ENOTDIR},
    {"sub/../file.txt", host_open::read, 0},
    {"..", host_open::read | host_open::directory, -EXDEV},
    {"beside.txt", host_open::read, 0},      // a relative link that stays inside
    {"absolute.txt", host_open::read, 0},    // an absolute one that stays inside
    {"sub/up/file.txt", host_open::read, 0}, // a link to the root itself, then on
    {"leaving", host_open::read | host_open::directory, -EXDEV},
};

// A served directory with a file, a folder and links in and out.
class Served {
public:
    Served()
    {
        served_.file("file.txt", "text");
        served_.directory("sub");
        EXPECT_NE(::realpath(served_.path().c_str(), real_), nullptr);
        EXPECT_EQ(::symlink("file.txt", served_.at("beside.txt").c_str()), 0);
        EXPECT_EQ(::symlink((std::string(real_) + "/file.txt").c_str(), served_.at("absolute.txt").c_str()), 0);
        EXPECT_EQ(::symlink("..", served_.at("sub/up").c_str()), 0);
        EXPECT_EQ(::symlink("/", served_.at("leaving").c_str()), 0);
        root_.reset(::open(real_, O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(root_.valid());
    }

    BeneathRoot beneath() const { return {root_.get(), real_}; }

private:
    TemporaryDirectory served_;
    char real_[PATH_MAX] = {};
    UniqueFd root_;
};

// Empty when `c` is answered as it should be, else what went wrong.
std::string mismatch(const BeneathRoot& root, const Case& c, ResolveBy by)
{
    int fd = open_beneath(root, c.relative, c.flags, 0, by);
    if (fd >= 0)
        ::close(fd);
    if (c.answer == 0 ? fd >= 0 : fd == c.answer)
        return {};
    return "'" + std::string(c.relative) + "' by " + (by == ResolveBy::walk ? "walk" : "kernel") + " answered " +
           std::to_string(fd) + ", not " + std::to_string(c.answer);
}

TEST(OpenBeneath, AnswersADescriptorOrMinusErrnoEitherWay)
{
    Served served;
    for (ResolveBy by : {ResolveBy::kernel, ResolveBy::walk}) {
        for (const Case& c : open_cases)
            EXPECT_EQ(mismatch(served.beneath(), c, by), "");
    }
}

// Makes openat2 answer ENOSYS in this process, as a kernel without it does.
bool refuse_openat2()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

TEST(OpenBeneath, AKernelWithoutOpenat2GetsTheSameAnswersFromTheWalk)
{
    Served served;
    constexpr int cannot_filter = 77;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!refuse_openat2())
            ::_exit(cannot_filter);
        int wrong = open_confined_by_kernel(served.beneath().fd, ".", host_open::name_only, 0) == -ENOSYS ? 0 : 1;
        for (const Case& c : open_cases)
            wrong += mismatch(served.beneath(), c, ResolveBy::kernel).empty() ? 0 : 1;
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot_filter)
        GTEST_SKIP() << "this process may not filter its system calls";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "cases answered otherwise without openat2";
}

} // namespace
