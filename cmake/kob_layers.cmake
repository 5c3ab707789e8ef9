# The server's layers, one static library each, linked only along the arrows
# the layers allow; kobcore is all of them, for the tests and the benchmarks.
# The same arrows are checked for every #include of a layer's files at build
# time (cmake/check_layers.cmake), so a wrong include fails the build even
# where it would link. The layers and their arrows: cmake/kob_layer_list.cmake.
include(${KOB_ROOT}/cmake/kob_layer_list.cmake)
include(${KOB_ROOT}/cmake/kob_platform.cmake)
# Windows folds names to NFC by its own calls: no utf8proc there.
if(NOT KOB_PLATFORM STREQUAL "windows")
  include(${KOB_ROOT}/cmake/kob_utf8proc.cmake)
endif()

# The folders a layer's files may include from: its own and those of the
# layers it uses directly. What those include in turn is theirs to answer
# for, so files/ may use a header of platform/dos that includes
# platform/host, but not include platform/host itself.
# A used layer with a limit is "folder:header+header".
function(kob_layer_reach layer out)
  set(reach ${KOB_LAYER_FOLDER_${layer}})
  foreach(used IN LISTS KOB_LAYER_USES_${layer})
    if(DEFINED KOB_LAYER_ONLY_${layer}_${used})
      list(APPEND reach "${KOB_LAYER_FOLDER_${used}}:${KOB_LAYER_ONLY_${layer}_${used}}")
    else()
      list(APPEND reach ${KOB_LAYER_FOLDER_${used}})
    endif()
  endforeach()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

set(KOB_LAYER_RULES "")
set(KOB_LAYER_CHECKED_FILES "")
foreach(layer IN LISTS KOB_LAYER_NAMES)
  set(folder ${KOB_LAYER_FOLDER_${layer}})
  kob_layer_reach(${layer} reach)
  string(REPLACE ";" "," reach_text "${reach}")
  list(APPEND KOB_LAYER_RULES "${folder}=${reach_text}")
  file(GLOB_RECURSE layer_files CONFIGURE_DEPENDS ${KOB_ROOT}/${folder}/*.cpp ${KOB_ROOT}/${folder}/*.h
       ${KOB_ROOT}/${folder}/*.inc)
  list(APPEND KOB_LAYER_CHECKED_FILES ${layer_files})
endforeach()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layers-checked
  COMMAND ${CMAKE_COMMAND} -DKOB_ROOT=${KOB_ROOT} "-DKOB_LAYER_RULES=${KOB_LAYER_RULES}"
          -DSTAMP=${CMAKE_BINARY_DIR}/layers-checked -P ${KOB_ROOT}/cmake/check_layers.cmake
  DEPENDS ${KOB_LAYER_CHECKED_FILES} ${KOB_ROOT}/cmake/check_layers.cmake ${KOB_ROOT}/cmake/kob_layers.cmake
          ${KOB_ROOT}/cmake/kob_layer_list.cmake
  COMMENT "Checking the includes of every layer"
  VERBATIM)
add_custom_target(kob_layer_check DEPENDS ${CMAKE_BINARY_DIR}/layers-checked)
set(layer_folders "")
foreach(layer IN LISTS KOB_LAYER_NAMES)
  list(APPEND layer_folders ${KOB_LAYER_FOLDER_${layer}})
endforeach()
kob_add_backend_check("${layer_folders}" "${KOB_LAYER_CHECKED_FILES}")

# The libraries. The protocol's client side is kobclient, the kobc tool
# kobctool (its entry, kobc/kobc_main.cpp, is the program kobc); the
# server's entry (entry/main.cpp) is the program kob. Neither client
# library is part of kobcore.
add_library(kobcore INTERFACE)
foreach(layer IN LISTS KOB_LAYER_NAMES)
  set(folder ${KOB_LAYER_FOLDER_${layer}})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${KOB_ROOT}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/(main|kobc_main)\\.cpp$")
  kob_pick_backends(sources)
  if(layer STREQUAL "client")
    set(target kobclient)
  elseif(layer STREQUAL "kobc")
    set(target kobctool)
  else()
    set(target kob_${layer})
  endif()
  # A layer none of whose files builds yet (the Windows build leaves some
  # out) is an empty library that still passes on what it uses.
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
    add_dependencies(${target} kob_layer_check kob_backend_check)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${KOB_ROOT})
  target_compile_definitions(${target} ${scope} KOB_VERSION="${PROJECT_VERSION}")
  foreach(used IN LISTS KOB_LAYER_USES_${layer})
    if(used STREQUAL "client")
      target_link_libraries(${target} ${scope} kobclient)
    else()
      target_link_libraries(${target} ${scope} kob_${used})
    endif()
  endforeach()
  if(NOT layer STREQUAL "client" AND NOT layer STREQUAL "kobc")
    target_link_libraries(kobcore INTERFACE ${target})
  endif()
endforeach()
# NFC (platform/dos/nfc_composition.h): utf8proc, or Windows' NormalizeString
# in normaliz (a system library: for whatever links kob_dos); the file
# calls over Windows handles (windows_files.cpp) take ntdll's NtCreateFile.
if(TARGET kob_utf8proc)
  target_link_libraries(kob_dos PUBLIC kob_utf8proc)
endif()
if(KOB_PLATFORM STREQUAL "windows")
  target_link_libraries(kob_dos INTERFACE normaliz ntdll)
  # The TCP lines (windows_tcp_line.cpp) are Winsock's; the command line's
  # arguments in UTF-16 (windows_process.cpp) are shell32's.
  target_link_libraries(kob_host INTERFACE ws2_32 shell32)
endif()
