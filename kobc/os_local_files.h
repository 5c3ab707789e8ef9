#pragma once
// kobc's local-file calls that POSIX.1-2008 does not have, behind one seam
// with a backend per host (cmake/kob_platform.cmake): linux_local_files.cpp
// through Linux's, posix_local_files.cpp through POSIX alone. What each
// promises and what the POSIX backend answers instead:
// - a file without a name in a folder, which nothing is left of when kobc
//   dies (O_TMPFILE), named later through its descriptor (linkat with
//   AT_EMPTY_PATH, or its /proc/self/fd path; POSIX: -ENOTSUP, so the
//   caller writes a named temporary file and renames it into place);
// - a temporary file made and closed on exec in one step (mkostemp;
//   POSIX: mkstemp, then fcntl).

// A file without a name in `directory`, open for reading and writing, that
// nobody else may open: a descriptor or -errno (-ENOTSUP where the host or
// the file system has none).
[[nodiscard]] int open_unnamed_file(const char* directory);

// Gives the unnamed file `fd` the name `name`: 0 or -errno (-EEXIST where
// `name` is taken).
[[nodiscard]] int name_unnamed_file(int fd, const char* name);

// Makes a new file from `pattern` (ending in "XXXXXX", which it replaces),
// closed on exec: a descriptor, or -1 with errno set, as mkstemp.
[[nodiscard]] int make_private_temporary(char* pattern);
