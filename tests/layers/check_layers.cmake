# Reads every #include of src/ and fails when one crosses a layer upward or sideways:
#   core <- market, analysis <- screening, upgrade <- sim <- cli, gui
# (each layer may include itself and the layers below it), when src/ includes tools/ or tests/,
# or when a file outside src/gui includes Qt. One exception: src/cli may include the chart's
# painting, src/gui/chart (Qt Gui only, behind a header without Qt), to render charts offscreen;
# nothing else of src/gui.
#   cmake -DSOURCE_DIR=<checkout> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(below_core core)
set(below_market core market)
set(below_analysis core analysis)
set(below_screening core market analysis screening)
set(below_upgrade core upgrade)
set(below_sim core market analysis screening upgrade sim)
set(below_cli core market analysis screening upgrade sim cli)
set(below_gui core market analysis screening upgrade sim gui)
set(layers core market analysis screening upgrade sim cli gui)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(crossings "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  if(NOT layer IN_LIST layers)
    list(APPEND crossings "src/${file}: not in a layer folder")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]*)>")
      if(NOT layer STREQUAL "gui")
        list(APPEND crossings "src/${file}: Qt outside src/gui: ${CMAKE_MATCH_1}")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(NOT included MATCHES "/")
      continue()  # beside the file itself
    endif()
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(layer STREQUAL "cli" AND included MATCHES "^gui/chart/[^/]+$")
      continue()  # the offscreen chart renderer
    endif()
    if(NOT target IN_LIST below_${layer})
      list(APPEND crossings "src/${file} (${layer}) includes ${included}")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(crossings)
  list(JOIN crossings "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
message(STATUS "${count} files of src/ read; every include stays in its layer or below")
