# The server's sources without its entry point, all layers but the clients'
# in one list, for the fuzz targets' own clang build. KOB_ROOT names the
# repository.
include(${KOB_ROOT}/cmake/kob_layer_list.cmake)
include(${KOB_ROOT}/cmake/kob_platform.cmake)
set(KOB_SOURCES "")
foreach(layer IN LISTS KOB_LAYER_NAMES)
  if(NOT layer STREQUAL "client" AND NOT layer STREQUAL "kobc")
    file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS ${KOB_ROOT}/${KOB_LAYER_FOLDER_${layer}}/*.cpp)
    list(APPEND KOB_SOURCES ${layer_sources})
  endif()
endforeach()
list(REMOVE_ITEM KOB_SOURCES ${KOB_ROOT}/entry/main.cpp)
kob_pick_backends(KOB_SOURCES)
