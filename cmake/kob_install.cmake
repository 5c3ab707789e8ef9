# Where `make install` (cmake --install) puts kob, and the Debian package
# that `make package` (cpack) makes of the same files.
#
# Every destination is relative to the prefix, so `cmake --install --prefix`
# and DESTDIR move all of it, and the package (prefix /usr) gets the same
# layout. systemd reads units, sysusers.d and tmpfiles.d from lib/ below both
# /usr and /usr/local: those paths are written out rather than taken from
# GNUInstallDirs, whose libdir on Debian is lib/<triplet>.

set(KOB_DOC_DIR share/doc/kob)
set(KOB_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
# make install and make package build the programs first and nothing else:
# without this, CPack's preinstall step would build every test as well.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The first rule: the directories on the way to every destination below
# that do not exist yet, which this install makes and `make uninstall`
# removes again when they are left empty. Those that an earlier install from
# this build made and no uninstall removed are still this build's. A new
# destination goes in this list too (check-install finds one that does not).
set(KOB_INSTALL_DESTINATIONS bin share/man/man1 ${KOB_DOC_DIR}/docs ${KOB_DOC_DIR}/examples
    share/bash-completion/completions lib/systemd/system lib/sysusers.d lib/tmpfiles.d)
set(KOB_INSTALL_RECORD ${CMAKE_BINARY_DIR}/kob_installed_files.txt)
install(CODE "set(KOB_INSTALL_RECORD \"${KOB_INSTALL_RECORD}\")
  set(KOB_INSTALL_DESTINATIONS \"${KOB_INSTALL_DESTINATIONS}\")")
install(CODE [[
  set(KOB_MADE_DIRECTORIES "")
  if(EXISTS "${KOB_INSTALL_RECORD}")
    file(STRINGS "${KOB_INSTALL_RECORD}" earlier REGEX "/$")
    list(APPEND KOB_MADE_DIRECTORIES ${earlier})
  endif()
  foreach(destination IN LISTS KOB_INSTALL_DESTINATIONS)
    set(directory "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
    while(NOT IS_DIRECTORY "${directory}" AND NOT directory STREQUAL "/")
      list(APPEND KOB_MADE_DIRECTORIES "${directory}/")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES KOB_MADE_DIRECTORIES)
]])

install(TARGETS kob DESTINATION bin)
if(TARGET kobc)
  install(TARGETS kobc DESTINATION bin)
endif()

# Man pages and the changelog go compressed, as man and Debian read them:
# gzip -9n, no name and no time inside, so that the same sources give the
# same bytes. They are made when installing, as the unit is.
find_program(KOB_GZIP gzip REQUIRED)
set(KOB_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/dist/compressed)
# The changelog's trailer names the package's maintainer, so it is set first.
set(KOB_PACKAGE_MAINTAINER "Seed 969ffedc maintainers <maintainers@users.noreply.c-seed-969ffedc.example>"
    CACHE STRING "The Maintainer field of the Debian package")
configure_file(${KOB_DIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/dist/changelog @ONLY)
install(CODE "
  file(MAKE_DIRECTORY \"${KOB_COMPRESSED_DIR}\")
  foreach(source \"${CMAKE_SOURCE_DIR}/docs/man/kob.1\" \"${CMAKE_SOURCE_DIR}/docs/man/kobc.1\" \"${CMAKE_BINARY_DIR}/dist/changelog\")
    get_filename_component(name \"\${source}\" NAME)
    execute_process(COMMAND \"${KOB_GZIP}\" -9nc \"\${source}\" OUTPUT_FILE \"${KOB_COMPRESSED_DIR}/\${name}.gz\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip \${source} failed\")
    endif()
  endforeach()
")
install(FILES ${KOB_COMPRESSED_DIR}/kob.1.gz ${KOB_COMPRESSED_DIR}/kobc.1.gz DESTINATION share/man/man1)
install(FILES ${KOB_COMPRESSED_DIR}/changelog.gz ${KOB_DIST_DIR}/debian/copyright DESTINATION ${KOB_DOC_DIR})

# Completion for bash: bash-completion loads a command's file from here by
# the command's name when it is first completed.
install(FILES ${KOB_DIST_DIR}/completion/kob.bash DESTINATION share/bash-completion/completions RENAME kob)
install(FILES ${KOB_DIST_DIR}/completion/kobc.bash DESTINATION share/bash-completion/completions RENAME kobc)

# The README links to docs/..., so the two keep their layout. The man
# pages' source is installed as man pages, not again as documents.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${KOB_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${KOB_DOC_DIR}/docs
        PATTERN man EXCLUDE)

# The unit names the program by its installed path, which is known only when
# installing (cmake --install --prefix may change it): it is written then.
# The path stands in double quotes in ExecStart, so \ and " are escaped for
# systemd, and % doubled, which systemd would read as a specifier (it
# expands no variable in the program's own path).
install(CODE "set(KOB_UNIT_SOURCE \"${KOB_DIST_DIR}/systemd/kob@.service.in\")
  set(KOB_UNIT_TARGET \"${CMAKE_BINARY_DIR}/dist/kob@.service\")")
install(CODE [[
  set(KOB_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
  if(KOB_BINDIR MATCHES "[\"'\\]")
    message(WARNING "systemd starts no program whose path holds a quote or a backslash: "
                    "kob@.service will not start ${KOB_BINDIR}/kob")
  endif()
  string(REPLACE "\\" "\\\\" KOB_BINDIR "${KOB_BINDIR}")
  string(REPLACE "\"" "\\\"" KOB_BINDIR "${KOB_BINDIR}")
  string(REPLACE "%" "%%" KOB_BINDIR "${KOB_BINDIR}")
  configure_file("${KOB_UNIT_SOURCE}" "${KOB_UNIT_TARGET}" @ONLY)
]])
install(FILES ${CMAKE_BINARY_DIR}/dist/kob@.service DESTINATION lib/systemd/system)
install(FILES ${KOB_DIST_DIR}/systemd/kob.sysusers DESTINATION lib/sysusers.d RENAME kob.conf)
install(FILES ${KOB_DIST_DIR}/systemd/kob.tmpfiles DESTINATION lib/tmpfiles.d RENAME kob.conf)

# Examples act only when copied into /etc.
install(FILES ${KOB_DIST_DIR}/systemd/kob-ttyUSB0 ${KOB_DIST_DIR}/udev/99-kob.rules
        DESTINATION ${KOB_DOC_DIR}/examples)

# The last rule: the record of what this install wrote, DESTDIR included,
# for `make uninstall`: the files, then the directories it made (each
# ending in "/"). CMake's own install_manifest.txt is no such record:
# CPack's install (prefix /usr, into a staging DESTDIR) writes it too, and
# lists the files without DESTDIR. So the record is not written for CPack.
install(CODE [[
  if(NOT "$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
    list(TRANSFORM CMAKE_INSTALL_MANIFEST_FILES PREPEND "$ENV{DESTDIR}" OUTPUT_VARIABLE installed)
    list(APPEND installed ${KOB_MADE_DIRECTORIES})
    list(JOIN installed "\n" installed)
    file(WRITE "${KOB_INSTALL_RECORD}" "${installed}\n")
  endif()
]])
# VERBATIM: the paths may hold blanks and quotes.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} "-DKOB_INSTALL_RECORD=${KOB_INSTALL_RECORD}" -P "${CMAKE_SOURCE_DIR}/cmake/kob_uninstall.cmake"
  COMMENT "Removing the files of the last install"
  VERBATIM)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kob)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line file server for a pocket computer")
# The summary heads the description; CPack indents the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kob lets a pocket computer cabled to the PC's serial port, or an emulator\n\
on a pseudo-terminal or a TCP socket, use up to three of the PC's\n\
directories as its drives A:, B: and C:. kobc speaks the pocket computer's\n\
side of the protocol, to check a setup or to script transfers. A systemd\n\
template unit, kob@.service, serves one adapter.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KOB_DIST_DIR}/debian/postinst ${KOB_DIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
find_program(KOB_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KOB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The C and C++ runtimes the two programs link against, at the newest
  # symbol versions they used when built on Debian 12 (GLIBC_2.34,
  # GLIBCXX_3.4.29 of GCC 11, GCC_3.0), and utf8proc for NFC.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0), libutf8proc2 (>= 2.5)")
endif()
include(CPack)
