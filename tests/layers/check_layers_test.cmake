# The include check of the layers (cmake/check_layers.cmake) fed each way
# around it on a small tree of its own: a quoted and an angled include
# across an arrow, an include through a macro, one from a subfolder, one
# that climbs out of its folder with "..", and a header of a layer that
# serial/ may use only in part. Each must fail the check and name its file;
# the includes the arrows allow must pass. Run with cmake -P, CHECK naming
# the check and WORK a folder for the trees.
cmake_minimum_required(VERSION 3.25)

set(rules "protocol=protocol" "files=files,protocol" "serial=serial,platform/pc98:pc98_registers.h+port_access.h"
          "platform/dos=platform/dos" "platform/host=platform/host" "platform/pc98=platform/pc98")
set(headers protocol/wire.h files/drive_table.h platform/pc98/pc98_registers.h platform/pc98/usart8251.h
            platform/host/os_lines.h platform/dos/dos.h)
set(failures 0)

# A tree holding `headers` and the file `path` with `text`; the check's
# exit and output in `result` and `output`.
function(run_check path text result output)
  file(REMOVE_RECURSE "${WORK}/tree")
  foreach(header IN LISTS headers)
    file(WRITE "${WORK}/tree/${header}" "#pragma once\n")
  endforeach()
  file(WRITE "${WORK}/tree/${path}" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DKOB_ROOT=${WORK}/tree" "-DKOB_LAYER_RULES=${rules}"
                          "-DSTAMP=${WORK}/stamp" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

function(expect_refused what path text)
  run_check("${path}" "${text}" status out)
  if(status EQUAL 0 OR NOT out MATCHES "${path}")
    message(SEND_ERROR "not refused: ${what} (${path}): ${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

function(expect_passed what path text)
  run_check("${path}" "${text}" status out)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "refused: ${what} (${path}): ${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

expect_refused("a quoted include across an arrow" protocol/request.cpp "#include \"files/drive_table.h\"\n")
expect_refused("an angled include across an arrow" protocol/request.cpp "#include <files/drive_table.h>\n")
expect_refused("an include through a macro" protocol/request.cpp
               "#define TABLE \"files/drive_table.h\"\n#include TABLE\n")
expect_refused("an include from a subfolder" protocol/deep/request.cpp "#include \"files/drive_table.h\"\n")
expect_refused("an include that climbs out with .." platform/dos/files.cpp "#include \"../host/os_lines.h\"\n")
expect_refused("a chip model included from serial/" serial/channel.cpp "#include \"platform/pc98/usart8251.h\"\n")
expect_refused("a header that is in no layer" protocol/request.cpp "#include \"other/thing.h\"\n")

expect_passed("the includes the arrows allow" files/commands.cpp
              "#include \"protocol/wire.h\"\n#include <vector>\n#include <sys/stat.h>\n  #  include \"commands.h\"\n")
expect_passed("serial/'s registers and port access" serial/channel.cpp
              "#include \"platform/pc98/pc98_registers.h\"\n#include <platform/pc98/port_access.h>\n")
expect_passed("a subfolder of its own layer" files/deep/walk.cpp "#include \"files/drive_table.h\"\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} ways around the layer check were not refused")
endif()
