# Removes the files that the last install wrote, as its record
# (KOB_INSTALL_RECORD) lists them, DESTDIR included; then, where they are
# left empty, the directories below share/doc/kob, which are kob's alone,
# and the directories the install made (the record's lines ending in "/").
# Run with cmake -P.

if(NOT EXISTS "${KOB_INSTALL_RECORD}")
  message(FATAL_ERROR "no ${KOB_INSTALL_RECORD}: nothing was installed from this build")
endif()
file(STRINGS "${KOB_INSTALL_RECORD}" installed)
set(own_directories "")
foreach(path IN LISTS installed)
  if(path MATCHES "^(.*)/$")
    list(APPEND own_directories "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  string(FIND "${path}" "/share/doc/kob/" at)
  if(at GREATER_EQUAL 0)
    math(EXPR root_length "${at} + 14") # up to and with "/share/doc/kob"
    get_filename_component(directory "${path}" DIRECTORY)
    string(LENGTH "${directory}" length)
    while(length GREATER_EQUAL root_length)
      list(APPEND own_directories "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
      string(LENGTH "${directory}" length)
    endwhile()
  endif()
endforeach()

# Deepest first, so a parent is empty by the time it comes.
list(REMOVE_DUPLICATES own_directories)
list(SORT own_directories ORDER DESCENDING)
foreach(directory IN LISTS own_directories)
  file(GLOB left LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
  if(IS_DIRECTORY "${directory}" AND NOT left)
    message(STATUS "Removing ${directory}/")
    file(REMOVE_RECURSE "${directory}") # empty: this removes the directory alone
  endif()
endforeach()
file(REMOVE "${KOB_INSTALL_RECORD}")
