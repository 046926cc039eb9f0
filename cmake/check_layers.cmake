# Build-time check of one layer's includes (see cmake/modules.cmake):
#   cmake -DSETTINGS=<layers/NAME.cmake> -DSTAMP=<file> -P check_layers.cmake
# SETTINGS sets LAYER, ALLOWED (folders the layer may include), FOLDERS (every layer
# folder) and FILES. A quoted include or import of "<folder>/..." where <folder> is a
# layer folder not in ALLOWED fails with the file, the line and what the layer may use.
cmake_minimum_required(VERSION 3.25)
include("${SETTINGS}")
set(_wrong "")
foreach(_file IN LISTS FILES)
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*\"[^\"/]+/")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*(include|import)[ \t]*\"([^\"/]+)/.*$" "\\2" _top "${_line}")
    if(_top IN_LIST FOLDERS AND NOT _top IN_LIST ALLOWED)
      string(STRIP "${_line}" _line)
      string(APPEND _wrong "  ${_file}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(NOT _wrong STREQUAL "")
  string(REPLACE ";" ", " _may "${ALLOWED}")
  message(FATAL_ERROR "layer ${LAYER} includes a layer it does not use (it may include ${_may}):\n${_wrong}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
