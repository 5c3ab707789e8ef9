# The check that the Linux calls stay in the Linux backends
# (cmake/check_backends.cmake), fed on a small tree of its own: a call,
# a flag, a Linux header and a /proc path outside a backend, in a
# subfolder too, must fail and name their file; the same in a linux_*.cpp,
# or named in a comment, must pass. Run with cmake -P, CHECK naming the
# check and WORK a folder for the trees.
cmake_minimum_required(VERSION 3.25)

set(failures 0)

function(run_check path text result output)
  file(REMOVE_RECURSE "${WORK}/tree")
  file(WRITE "${WORK}/tree/${path}" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DKOB_ROOT=${WORK}/tree" "-DFOLDERS=platform;client" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

function(expect_refused what path text)
  run_check("${path}" "${text}" status out)
  if(status EQUAL 0 OR NOT out MATCHES "${path}:")
    message(SEND_ERROR "not refused: ${what} (${path}): ${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

function(expect_passed what path text)
  run_check("${path}" "${text}" status out)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "refused: ${what} (${path}): ${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

expect_refused("a Linux call" platform/host/line.cpp "int p[2]\; int r = ::pipe2(p, 0)\;\n")
expect_refused("a Linux flag" platform/dos/open.cpp "int f = O_PATH | O_DIRECTORY\;\n")
expect_refused("a Linux header" client/watch.cpp "#include <sys/inotify.h>\n")
expect_refused("a kernel header" platform/dos/deep/magic.cpp "#  include <linux/magic.h>\n")
expect_refused("a /proc path" client/file.cpp "const char* p = \"/proc/self/fd/3\"\;\n")
expect_refused("a Linux call in a header" platform/host/line.h "inline int a(int l) { return accept4(l, 0, 0, 0)\; }\n")
expect_refused("a POSIX backend that names one" platform/host/posix_line.cpp "int f = SOCK_CLOEXEC\;\n")
expect_passed("the calls in a Linux backend" platform/host/linux_line.cpp
              "#include <sys/inotify.h>\nint p[2]\; int r = ::pipe2(p, O_CLOEXEC)\;\n")
expect_passed("a call named in a comment" platform/dos/open.cpp "int f = 0\; // O_PATH where the host has it\n")
expect_passed("a longer name that holds one" platform/dos/open.cpp "int my_pipe2_count = 0\;\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} ways around the check of the backends")
endif()
