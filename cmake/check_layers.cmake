# Run by the build (cmake/kob_layers.cmake): every #include of a layer's
# files, in every subfolder, must name a header that the layer may use.
# KOB_LAYER_RULES: "folder=allowed,allowed,..." per layer, where an allowed
# entry is a folder (all its headers, its subfolders' too) or
# "folder:header+header" (those headers alone). Both include forms are
# read: a quoted one as the compiler finds it (beside the including file
# first, then from the root; a bare name or one that starts with . or ..
# beside the file), an angled one that names a project folder
# from the root. An include through a macro cannot be read, so it is refused.
# KOB_ROOT is the root, STAMP the file touched when all is well.
cmake_minimum_required(VERSION 3.25)

# The first folder of every layer: an angled include that starts with one
# names a project header.
set(project_tops "")
foreach(rule IN LISTS KOB_LAYER_RULES)
  string(REGEX REPLACE "=.*" "" folder "${rule}")
  string(REGEX REPLACE "/.*" "" top "${folder}")
  list(APPEND project_tops ${top})
endforeach()
list(REMOVE_DUPLICATES project_tops)

# Whether `header` (a path from the root) is one that `allowed` lets in.
function(header_allowed header allowed out)
  get_filename_component(header_folder "${header}" DIRECTORY)
  get_filename_component(header_name "${header}" NAME)
  foreach(entry IN LISTS allowed)
    string(REPLACE ":" ";" entry_parts "${entry}")
    list(GET entry_parts 0 folder)
    if(header_folder STREQUAL folder OR header_folder MATCHES "^${folder}/")
      list(LENGTH entry_parts part_count)
      if(part_count EQUAL 1)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      list(GET entry_parts 1 only)
      string(REPLACE "+" ";" only "${only}")
      if(header_folder STREQUAL folder AND header_name IN_LIST only)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(violations "")
foreach(rule IN LISTS KOB_LAYER_RULES)
  string(REPLACE "=" ";" rule_parts "${rule}")
  list(GET rule_parts 0 folder)
  list(GET rule_parts 1 allowed_text)
  string(REPLACE "," ";" allowed "${allowed_text}")
  file(GLOB_RECURSE files ${KOB_ROOT}/${folder}/*.cpp ${KOB_ROOT}/${folder}/*.h ${KOB_ROOT}/${folder}/*.inc)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${KOB_ROOT} ${file})
    get_filename_component(file_dir "${file}" DIRECTORY)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
        set(header "${CMAKE_MATCH_1}")
        if(NOT header MATCHES "/" OR header MATCHES "^\\.\\.?/" OR EXISTS "${file_dir}/${header}")
          get_filename_component(resolved "${file_dir}/${header}" ABSOLUTE)
          file(RELATIVE_PATH header "${KOB_ROOT}" "${resolved}")
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
        set(header "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "/.*" "" top "${header}")
        if(NOT header MATCHES "/" OR NOT top IN_LIST project_tops)
          continue() # a header of the system or a library
        endif()
      else()
        list(APPEND violations "${shown}: '${line}': an include through a macro, which the layer check cannot read")
        continue()
      endif()
      header_allowed("${header}" "${allowed}" ok)
      if(NOT ok)
        list(APPEND violations "${shown}: #include of ${header}: ${folder}/ may include only from ${allowed_text}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "includes across the layers' arrows:\n  ${text}")
endif()
file(TOUCH ${STAMP})
