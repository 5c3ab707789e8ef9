# What the Windows build leaves out because it does not compile there yet:
# a folder (every file below it) or a file, from the root. These files use
# calls Windows lacks (termios, poll, sockets, openat, fstatat, signals,
# iconv, utf8proc) and wait for a Windows backend behind their seam; a
# folder or file comes off this list when it builds for Windows. A layer
# left without a file is an empty library, and a program whose entry file
# is on the list is not built: kobc (kobc/) is not yet; kob (entry/) is.
# Tests are on it where they need what is left out or what Windows lacks.
# What has no meaning on Windows is no entry here but a unix_*.cpp file,
# never built there: a device's claim and UUCP lock (a COM port opened
# without sharing is exclusive) and the pseudo-terminal lines.
set(KOB_WINDOWS_PENDING
  # The client's protocol (client/) and kobc's commands build; kobc's
  # entry waits for a Windows backend of the client's raw bytes (client.h)
  # and of kobc's line (kobc_line.h).
  kobc/kobc_main.cpp
  bench
  # The POSIX hosts' lines and sockets: termios, poll, ioctl, sockets
  # (Windows has its own lines: windows_com_line, windows_tcp_line,
  # windows_connect_line).
  platform/host/connect_line.cpp
  platform/host/descriptor_io.cpp
  platform/host/device_line.cpp
  platform/host/gather_deadline.cpp
  platform/host/receive_threshold.cpp
  platform/host/socket_address.cpp
  platform/host/socket_stream.cpp
  platform/host/tcp_line.cpp
  platform/host/termios_setup.cpp
  # Tests and their support that need the files above, or pseudo-terminals,
  # sockets, mounts, extended attributes and child processes (the DOS
  # fixture's extended attributes, a pipe for the keyboard, TempDir).
  tests/e2e
  tests/model
  tests/support/answer_proxy.cpp
  tests/support/in_process_server.cpp
  tests/support/line_pairs.cpp
  tests/support/memory_line.cpp
  tests/support/mounted_file_system.cpp
  tests/support/scripted_server.cpp
  tests/support/temp_dir.cpp
  tests/control
  tests/dos/beneath_test.cpp
  tests/dos/dos_aliases_test.cpp
  tests/dos/dos_attributes_without_proc_test.cpp
  tests/dos/dos_directory_generation_test.cpp
  tests/dos/dos_directory_test.cpp
  tests/dos/dos_files_test.cpp
  tests/dos/dos_find_test.cpp
  tests/dos/dos_keyboard_test.cpp
  tests/dos/dos_listing_cache_test.cpp
  tests/dos/dos_names_test.cpp
  tests/dos/dos_read_only_test.cpp
  tests/dos/dos_stored_alias_test.cpp
  tests/dos/dos_text_test.cpp
  tests/dos/os_files_test.cpp
  tests/files/snapshot_test.cpp
  tests/protocol
  tests/host/device_line_test.cpp
  tests/host/fatal_signals_test.cpp
  tests/host/frame_outcome_test.cpp
  tests/host/gather_deadline_test.cpp
  tests/host/line_speed_test.cpp
  tests/host/machine_line_test.cpp
  tests/host/memory_line_test.cpp
  tests/host/pty_line_test.cpp
  tests/host/pty_link_test.cpp
  tests/host/receive_threshold_test.cpp
  tests/host/stderr_lines_test.cpp
  tests/host/tcp_line_test.cpp
  tests/host/uucp_lock_test.cpp
  tests/kobc/host_tree_test.cpp
  tests/pc98/extension_channel_test.cpp
  tests/pc98/pc98_machine_test.cpp)

# Leaves out of the list named `paths_var` (absolute paths) what
# KOB_WINDOWS_PENDING names, on the Windows build; elsewhere all stays.
function(kob_drop_pending paths_var)
  set(paths ${${paths_var}})
  if(KOB_PLATFORM STREQUAL "windows")
    foreach(pending IN LISTS KOB_WINDOWS_PENDING)
      string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${KOB_ROOT}/${pending}")
      list(FILTER paths EXCLUDE REGEX "^${pattern}(/.*)?$")
    endforeach()
  endif()
  set(${paths_var} ${paths} PARENT_SCOPE)
endfunction()

# Whether the Windows build leaves `path` (from the root) out: TRUE or FALSE in `out`.
function(kob_pending path out)
  set(paths ${KOB_ROOT}/${path})
  kob_drop_pending(paths)
  if(paths)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()
