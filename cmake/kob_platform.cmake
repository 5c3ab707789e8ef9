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
# A backend that every POSIX host shares, Linux included, is unix_*.cpp:
# built on both, and compiled as POSIX.1-2008 on both. windows_*.cpp are
# the Windows backends, built on neither.
set(KOB_PLATFORM linux CACHE STRING "The backends built: linux or posix")
set_property(CACHE KOB_PLATFORM PROPERTY STRINGS linux posix)
if(NOT KOB_PLATFORM MATCHES "^(linux|posix)$")
  message(FATAL_ERROR "KOB_PLATFORM is linux or posix, not '${KOB_PLATFORM}'")
endif()
set(KOB_POSIX_BACKEND_OPTIONS -U_GNU_SOURCE -D_XOPEN_SOURCE=700)

# Leaves in the list named `sources_var` the backend files of KOB_PLATFORM
# alone, the POSIX ones marked to be compiled as POSIX.1-2008.
function(kob_pick_backends sources_var)
  set(sources ${${sources_var}})
  list(FILTER sources EXCLUDE REGEX "/windows_[^/]*\\.cpp$")
  if(KOB_PLATFORM STREQUAL "linux")
    list(FILTER sources EXCLUDE REGEX "/posix_[^/]*\\.cpp$")
    set(posix_pattern "/unix_[^/]*\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "/linux_[^/]*\\.cpp$")
    set(posix_pattern "/(posix|unix)_[^/]*\\.cpp$")
  endif()
  set(posix_sources ${sources})
  list(FILTER posix_sources INCLUDE REGEX "${posix_pattern}")
  if(posix_sources)
    set_source_files_properties(${posix_sources} PROPERTIES COMPILE_OPTIONS "${KOB_POSIX_BACKEND_OPTIONS}")
  endif()
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

# The build checks that no file of `folders` but a Linux backend names a
# Linux call (cmake/check_backends.cmake), on both platforms: target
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
