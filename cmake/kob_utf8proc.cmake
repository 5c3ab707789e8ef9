# utf8proc puts host names into Unicode NFC (Debian: libutf8proc-dev, which
# scripts/install-deps installs). An imported target for the main build and
# the fuzz target's own.
find_path(KOB_UTF8PROC_INCLUDE utf8proc.h)
find_library(KOB_UTF8PROC_LIBRARY utf8proc)
if(NOT KOB_UTF8PROC_INCLUDE OR NOT KOB_UTF8PROC_LIBRARY)
  message(FATAL_ERROR "utf8proc not found: install libutf8proc-dev (scripts/install-deps does)")
endif()
if(NOT TARGET kob_utf8proc)
  add_library(kob_utf8proc UNKNOWN IMPORTED)
  set_target_properties(kob_utf8proc PROPERTIES
    IMPORTED_LOCATION ${KOB_UTF8PROC_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KOB_UTF8PROC_INCLUDE})
endif()
