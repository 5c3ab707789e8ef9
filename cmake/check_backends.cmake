# Every host call and header beyond POSIX.1-2008 that the project uses
# stays in a Linux backend file, linux_*.cpp (cmake/kob_platform.cmake):
# no other file of FOLDERS (a list of folders below KOB_ROOT) names one
# outside a comment. A new Linux call elsewhere fails here with the file,
# the line and the call; it belongs behind a seam, os_*.h. The POSIX
# backends need no such check: their compile refuses what POSIX lacks.
cmake_minimum_required(VERSION 3.25)

set(linux_names
  O_PATH O_TMPFILE AT_EMPTY_PATH openat2 RESOLVE_BENEATH statx renameat2 RENAME_NOREPLACE getdents64
  inotify_init1 inotify_add_watch accept4 pipe2 ptsname_r TIOCGPTN TIOCEXCL TIOCNXCL TIOCGSERIAL
  TIOCSSERIAL TCGETS2 TCSETS2 BOTHER TCP_QUICKACK SO_RCVLOWAT TCP_KEEPIDLE TCP_KEEPINTVL TCP_KEEPCNT
  TCP_USER_TIMEOUT SIGSTKFLT SIGPWR F_OFD_SETLK F_OFD_SETLKW F_OFD_GETLK mkostemp malloc_trim
  getxattr setxattr fgetxattr fsetxattr lgetxattr lsetxattr SOCK_NONBLOCK SOCK_CLOEXEC POLLRDHUP)
list(JOIN linux_names "|" names_regex)
set(call_regex "(^|[^A-Za-z0-9_])(${names_regex})([^A-Za-z0-9_]|$)")
set(header_regex "#[ \t]*include[ \t]*<(linux/|asm/|sys/inotify\\.h|sys/xattr\\.h|sys/statfs\\.h|sys/vfs\\.h|sys/syscall\\.h|sys/sysmacros\\.h|malloc\\.h)")

set(violations "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE files ${KOB_ROOT}/${folder}/*.cpp ${KOB_ROOT}/${folder}/*.h ${KOB_ROOT}/${folder}/*.inc)
  list(FILTER files EXCLUDE REGEX "/linux_[^/]*\\.cpp$")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${KOB_ROOT} ${file})
    file(STRINGS ${file} lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      string(REGEX REPLACE "//.*" "" code "${line}")
      if(code MATCHES "${header_regex}" OR code MATCHES "${call_regex}" OR code MATCHES "/proc/self")
        string(STRIP "${code}" code)
        string(REPLACE ";" "," code "${code}") # a list of lines: no ; in one
        list(APPEND violations "${shown}:${number}: '${code}'")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "Linux calls outside the Linux backends (linux_*.cpp), which a seam os_*.h must carry:\n  ${text}")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
