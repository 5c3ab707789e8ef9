#pragma once
// The one place where a host errno becomes a DOS error number.

#include "platform/dos/dos.h"

// `otherwise` answers an errno that DOS has no closer number for (an I/O
// error is a read fault while reading and a write fault while writing).
DosError dos_error_from_errno(int error_number, DosError otherwise = DosError::general_failure);
