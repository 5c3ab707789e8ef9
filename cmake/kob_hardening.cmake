# The distribution's hardening flags for every build: fortified functions,
# the stack protector, a read-only relocation table bound at start (relro,
# now) and a position-independent program. They come from dpkg-buildflags
# where it is there (what Debian builds its packages with), with all
# hardening features on; its optimisation and debug flags are left to the
# build type, and its file-prefix map is left out (a path with blanks would
# be split). Elsewhere the same flags are written out.
#
# The unoptimised Debug build (the sanitizer build) gets no _FORTIFY_SOURCE:
# glibc can fortify only optimised code and warns otherwise.

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(KOB_DPKG_BUILDFLAGS dpkg-buildflags)
if(KOB_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath"
              "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${KOB_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(KOB_HARDENING_${kind} ${flags})
  endforeach()
else()
  set(KOB_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(KOB_HARDENING_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(KOB_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

# The ELF linker's -z options (relro, now) have no meaning for a Windows
# PE file, and mingw's linker refuses them. mingw keeps the stack guard and
# the fortified functions in libssp, which the stack-protector flag given to
# the link brings in.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  list(FILTER KOB_HARDENING_LDFLAGS EXCLUDE REGEX "^-Wl,-z,")
  set(stack_protector ${KOB_HARDENING_CXXFLAGS})
  list(FILTER stack_protector INCLUDE REGEX "^-fstack-protector")
  list(APPEND KOB_HARDENING_LDFLAGS ${stack_protector})
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(FILTER KOB_HARDENING_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
add_compile_options(${KOB_HARDENING_CPPFLAGS} ${KOB_HARDENING_CXXFLAGS})
add_link_options(${KOB_HARDENING_LDFLAGS})
