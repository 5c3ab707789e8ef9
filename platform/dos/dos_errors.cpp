/*
 * Folds the many host errno values into the few DOS errors through a single switch.
 */
#include "platform/dos/dos_errors.h"

#include <cerrno>

// Takes the positive errno: a caller holding -errno must negate it first, as -ENOENT matches no
// case and would come back as `otherwise`.
DosError dos_error_from_errno(int error_number, DosError otherwise)
{
    switch (error_number) {
    case 0:
        return DosError::none;
    case ENOENT:
        return DosError::file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DosError::path_not_found;
    case EMFILE:
    case ENFILE:
        return DosError::too_many_open_files;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
    case EINVAL: // moving a directory into itself, among others
    case ENOTSUP:
        return DosError::access_denied;
    case EBADF:
        return DosError::invalid_handle;
    case EXDEV:
        return DosError::not_same_device;
    case EEXIST:
        return DosError::file_exists;
    case ENOSPC:
    // A full disk and a file grown too large both end as a write fault.
    case EFBIG:
#ifdef EDQUOT // not in Windows' C library
    case EDQUOT:
#endif
        return DosError::write_fault;
    default:
        return otherwise;
    }
}
