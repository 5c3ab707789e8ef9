# The layers: one folder each, and the layers each may use. The libraries
# (cmake/kob_layers.cmake), the include check (cmake/check_layers.cmake) and
# the fuzz targets' source list (cmake/kob_sources.cmake) all read it here.
#
#   entry ─▶ control ─▶ files ─▶ protocol ─▶ serial ─▶ pc98 ─┐
#              │          │         │                        ├─▶ host
#              └──────────┴─────────┴─▶ dos, console ────────┘
#   kobc ─▶ client ─▶ protocol, dos, host
#   every layer ─▶ base (the descriptor owner and the failure record, which
#                  include nothing of ours)
#
# A layer: its name, its folder, the layers it may use, and where it may
# use only some headers of a layer, "layer=header+header" (serial/ drives
# the chips through the PC-98's registers, ports and port access, and
# knows no chip model).
set(KOB_LAYERS
  "base|platform/base||"
  "host|platform/host|base|"
  "console|platform/console|host,base|"
  "dos|platform/dos|host,base|"
  "pc98|platform/pc98|host,base|"
  "serial|serial|pc98,base|pc98=pc98_registers.h+pc98_ports.h+port_access.h"
  "protocol|protocol|serial,dos,console,base|"
  "files|files|protocol,dos,console,base|"
  "control|control|files,protocol,serial,dos,console,base|"
  "entry|entry|control,files,protocol,serial,dos,console,pc98,host,base|"
  "client|client|protocol,dos,host,base|"
  "kobc|kobc|client,protocol,dos,host,base|")

set(KOB_LAYER_NAMES "")
foreach(layer_spec IN LISTS KOB_LAYERS)
  string(REPLACE "|" ";" parts "${layer_spec}")
  list(GET parts 0 layer)
  list(GET parts 1 folder)
  list(GET parts 2 uses)
  list(GET parts 3 limits)
  list(APPEND KOB_LAYER_NAMES ${layer})
  set(KOB_LAYER_FOLDER_${layer} ${folder})
  string(REPLACE "," ";" uses "${uses}")
  set(KOB_LAYER_USES_${layer} ${uses})
  string(REPLACE "," ";" limits "${limits}")
  foreach(limit IN LISTS limits)
    string(REPLACE "=" ";" limit_parts "${limit}")
    list(GET limit_parts 0 used)
    list(GET limit_parts 1 headers)
    set(KOB_LAYER_ONLY_${layer}_${used} ${headers})
  endforeach()
endforeach()
