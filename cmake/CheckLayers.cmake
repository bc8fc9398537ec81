# Reads every #include of the system's own folders and fails when a folder
# includes one it may not: each layer sees only the layers below it.
#   cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
# The table follows the architecture's layers; tests, bench and fuzz may see everything.
set(allowed_protocol          protocol)
set(allowed_sim               protocol sim)
set(allowed_platform/win32    platform/win32)
# The hand-over of items to an event-loop thread (a header): the driver's I/O
# thread, the windows' message delivery and tq5sim's receiver take work through it.
set(allowed_platform/handover platform/handover)
# The driver implements the device interface that the Windows layer defines.
set(allowed_platform/candriver protocol sim platform/win32 platform/handover platform/candriver)
set(allowed_platform/vcl      protocol platform/win32 platform/handover platform/vcl)
# The programs' shared command line: QtCore only.
set(allowed_platform/cmdline  platform/cmdline)
set(allowed_link              protocol platform/win32 platform/vcl link)
set(allowed_history           protocol platform/win32 platform/vcl link history)
set(allowed_components        platform/win32 platform/vcl components)
set(allowed_dialogs           protocol platform/win32 platform/vcl platform/candriver link history components dialogs)
set(allowed_calibration       protocol platform/win32 platform/vcl link calibration)
set(allowed_app               protocol platform/win32 platform/vcl platform/candriver link history components
                              dialogs calibration platform/cmdline app)
set(allowed_tools             protocol sim platform/win32 platform/handover platform/candriver platform/cmdline link
                              history tools)
# Below the windows nothing touches Qt Widgets.
set(no_widgets protocol sim platform/win32 platform/handover platform/candriver platform/cmdline link history tools
               calibration)

set(faults "")
foreach(folder protocol sim platform/win32 platform/handover platform/candriver platform/cmdline platform/vcl link history
               components dialogs calibration app tools)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([a-z0-9_]+(/[a-z0-9_]+)?)/[^\"/]+\"")
        set(target "${CMAKE_MATCH_1}")
        # A two-part name is a folder of platform/; anything else is its first part.
        if(NOT target MATCHES "^platform/")
          string(REGEX REPLACE "/.*" "" target "${target}")
        endif()
        if(NOT target IN_LIST allowed_${folder})
          string(REPLACE ";" ", " may "${allowed_${folder}}")
          list(APPEND faults "${source}: ${line} (${folder} may include ${may})")
        endif()
      endif()
      if(folder IN_LIST no_widgets AND line MATCHES "QtWidgets|<QWidget|<QApplication>")
        list(APPEND faults "${source}: ${line} (no Qt Widgets below the windows)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
message(STATUS "Every include keeps to its layer")
