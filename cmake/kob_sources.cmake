# The server's sources without its entry point, all layers in one list, for
# the fuzz target's own clang build. KOB_ROOT names the repository.
file(GLOB KOB_SOURCES CONFIGURE_DEPENDS
  ${KOB_ROOT}/entry/*.cpp
  ${KOB_ROOT}/control/*.cpp
  ${KOB_ROOT}/protocol/*.cpp
  ${KOB_ROOT}/files/*.cpp
  ${KOB_ROOT}/serial/*.cpp
  ${KOB_ROOT}/platform/dos/*.cpp
  ${KOB_ROOT}/platform/console/*.cpp
  ${KOB_ROOT}/platform/pc98/*.cpp
  ${KOB_ROOT}/platform/host/*.cpp)
list(REMOVE_ITEM KOB_SOURCES ${KOB_ROOT}/entry/main.cpp)
