# The host the build is for, which picks one backend file of each seam.
# A seam is a header that names a promise (platform/dos/os_files.h,
# platform/host/os_lines.h, ...); each has a Linux backend, linux_*.cpp,
# through the kernel's own calls, and a POSIX backend, posix_*.cpp, that
# keeps the promise with POSIX.1-2008 calls alone or refuses it with its
# reason. KOB_PLATFORM=linux (the default) builds the Linux backends;
# KOB_PLATFORM=posix builds the POSIX ones, on Linux too, so that the whole
# suite shows what a host without the Linux calls gets. A POSIX backend is
# compiled without _GNU_SOURCE and with _XOPEN_SOURCE=700 (POSIX.1-2008
# with its X/Open system interfaces, where the pseudo-terminal calls
# are): a call or constant beyond those fails the build here already.
# A file that every POSIX host shares, Linux included, is unix_*.cpp, built
# on both. KOB_PLATFORM=windows (the mingw-w64 cross-build,
# cmake/toolchain-mingw-w64.cmake) builds windows_*.cpp and none of the
# others, and leaves out what does not compile there yet
# (cmake/kob_windows_pending.cmake).
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(kob_default_platform windows)
else()
  set(kob_default_platform linux)
endif()
set(KOB_PLATFORM ${kob_default_platform} CACHE STRING "The backends built: linux, posix or windows")
set_property(CACHE KOB_PLATFORM PROPERTY STRINGS linux posix windows)
if(NOT KOB_PLATFORM MATCHES "^(linux|posix|windows)$")
  message(FATAL_ERROR "KOB_PLATFORM is linux, posix or windows, not '${KOB_PLATFORM}'")
endif()
if((KOB_PLATFORM STREQUAL "windows") AND NOT (CMAKE_SYSTEM_NAME STREQUAL "Windows"))
  message(FATAL_ERROR "KOB_PLATFORM=windows is built with cmake/toolchain-mingw-w64.cmake (make windows)")
endif()
set(KOB_POSIX_BACKEND_OPTIONS -U_GNU_SOURCE -D_XOPEN_SOURCE=700)
include(${KOB_ROOT}/cmake/kob_windows_pending.cmake)
# mingw's C library has localtime_r and gmtime_r, declared on request only.
if(KOB_PLATFORM STREQUAL "windows")
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
endif()

# Leaves in the list named `sources_var` the backend files of KOB_PLATFORM
# alone (with the unix_*.cpp ones on linux and posix, compiled as the code
# outside the backends is), the POSIX ones marked to be compiled as
# POSIX.1-2008; on windows, without what is pending there.
function(kob_pick_backends sources_var)
  set(sources ${${sources_var}})
  if(KOB_PLATFORM STREQUAL "linux")
    list(FILTER sources EXCLUDE REGEX "/(posix|windows)_[^/]*\\.cpp$")
  elseif(KOB_PLATFORM STREQUAL "windows")
    list(FILTER sources EXCLUDE REGEX "/(linux|posix|unix)_[^/]*\\.cpp$")
    kob_drop_pending(sources)
  else()
    list(FILTER sources EXCLUDE REGEX "/(linux|windows)_[^/]*\\.cpp$")
    set(posix_sources ${sources})
    list(FILTER posix_sources INCLUDE REGEX "/posix_[^/]*\\.cpp$")
    if(posix_sources)
      set_source_files_properties(${posix_sources} PROPERTIES COMPILE_OPTIONS "${KOB_POSIX_BACKEND_OPTIONS}")
    endif()
  endif()
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

# The build checks that no file of `folders` but a Linux backend names a
# Linux call (cmake/check_backends.cmake), on every platform: target
# kob_backend_check, which every layer's library depends on.
function(kob_add_backend_check folders checked_files)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/backends-checked
    COMMAND ${CMAKE_COMMAND} -DKOB_ROOT=${KOB_ROOT} "-DFOLDERS=${folders}"
            -DSTAMP=${CMAKE_BINARY_DIR}/backends-checked -P ${KOB_ROOT}/cmake/check_backends.cmake
    DEPENDS ${checked_files} ${KOB_ROOT}/cmake/check_backends.cmake
    COMMENT "Checking that the Linux calls stay in the Linux backends"
    VERBATIM)
  add_custom_target(kob_backend_check DEPENDS ${CMAKE_BINARY_DIR}/backends-checked)
endfunction()
