// The one table from a host errno to a DOS error number, row by row: a row
// changed or lost answers another number here, and the pocket computer
// would be told another failure.

#include "platform/dos/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(DosErrors, EachHostErrorHasItsDosNumber)
{
    struct Row {
        int error_number;
        uint16_t dos; // the number INT 21h answers in AX
    };
    const Row rows[] = {
        {0, 0x00},
        {ENOENT, 0x02},       {ENOTDIR, 0x03},   {ENAMETOOLONG, 0x03}, {ELOOP, 0x03},
        {EMFILE, 0x04},       {ENFILE, 0x04},    {EACCES, 0x05},       {EPERM, 0x05},
        {EROFS, 0x05},        {EISDIR, 0x05},    {ETXTBSY, 0x05},      {EBUSY, 0x05},
        {ENOTEMPTY, 0x05},    {EINVAL, 0x05},    {ENOTSUP, 0x05},      {EBADF, 0x06},
        {EXDEV, 0x11},        {EEXIST, 0x50},    {ENOSPC, 0x1D},       {EFBIG, 0x1D},
#ifdef EDQUOT // not in Windows' C library
        {EDQUOT, 0x1D},
#endif
    };
    for (const Row& row : rows)
        EXPECT_EQ(static_cast<uint16_t>(dos_error_from_errno(row.error_number)), row.dos) << "errno " << row.error_number;
}

TEST(DosErrors, AnErrorWithNoCloserNumberIsTheCallersOwn)
{
    for (int error_number : {EIO, ENOMEM, EAGAIN, EINTR, ESPIPE}) {
        EXPECT_EQ(static_cast<uint16_t>(dos_error_from_errno(error_number)), 0x1F) << "errno " << error_number;
        EXPECT_EQ(static_cast<uint16_t>(dos_error_from_errno(error_number, DosError::read_fault)), 0x1E)
            << "errno " << error_number;
    }
}

} // namespace
