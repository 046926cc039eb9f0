# The product's layers, one static library per source folder, each naming the layers it
# uses. A layer may include only its own headers and those of the layers below it:
#
#   base → platform → system, installer → commands → shell → shell backend → app
#
# base: Result/Status, the call and channel types, wire records, thread pool, UTF-8, plist
# (no OS). platform: the only code that touches the OS. system, installer: the probe, the
# checks and the installation. commands: the command table. shell: the portable webview
# shell (asset table, router, outbox). The backend of each OS and the composition root
# (src/app, run()) are declared in app.cmake. Every library checks its sources' includes
# against what it declares when it is built (cmake/check_layers.cmake), so an include
# pointing the wrong way fails the build.
#
# Files ending in _win.cpp are compiled only for Windows, _posix.cpp everywhere else,
# _linux.cpp on Linux and _mac.cpp/.mm on Apple.
function(tessary_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  set(_keep "")
  foreach(_f IN LISTS _all)
    get_filename_component(_n "${_f}" NAME_WE)
    if(_n MATCHES "_win$" AND NOT WIN32)
      continue()
    elseif(_n MATCHES "_posix$" AND WIN32)
      continue()
    elseif(_n MATCHES "_linux$" AND (APPLE OR WIN32))
      continue()
    elseif(_n MATCHES "_mac$" AND NOT APPLE)
      continue()
    endif()
    list(APPEND _keep "${_f}")
  endforeach()
  if(APPLE)
    file(GLOB _mm CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*_mac.mm")
    list(APPEND _keep ${_mm})
  endif()
  set(${out} ${_keep} PARENT_SCOPE)
endfunction()

set(TESSARY_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# The top folders of src/ that are layers; an include of one of them is checked.
set(TESSARY_LAYER_FOLDERS base platform system installer commands shell app)

# tessary_layer(<name> DIR <folder under src> [SOURCES <files>] [USES <layers>] [LINK <libraries>])
# Defines the static library tessary_<name> from the folder's sources (or the SOURCES
# given), linked to the libraries of the layers it USES and to LINK. Its sources may
# include headers of its own folder and of every layer it uses, directly or through
# another layer.
function(tessary_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR" "SOURCES;USES;LINK")
  if(NOT arg_SOURCES)
    tessary_sources(arg_SOURCES "src/${arg_DIR}")
  endif()

  # What the sources may include: the own folder and every folder reachable through USES.
  set(_allowed "${arg_DIR}")
  foreach(_used IN LISTS arg_USES)
    get_property(_reach GLOBAL PROPERTY TESSARY_LAYER_REACH_${_used})
    if(NOT DEFINED _reach OR _reach STREQUAL "")
      message(FATAL_ERROR "layer ${name} uses ${_used}, which is not defined (yet)")
    endif()
    list(APPEND _allowed ${_reach})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set_property(GLOBAL PROPERTY TESSARY_LAYER_REACH_${name} ${_allowed})

  # The include check runs whenever a source or header of the folder changes.
  file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${arg_DIR}/*.h")
  set(_checked ${arg_SOURCES} ${_headers})
  set(_stamp "${CMAKE_BINARY_DIR}/layers/${name}.stamp")
  set(_settings "${CMAKE_BINARY_DIR}/layers/${name}.cmake")
  file(CONFIGURE OUTPUT "${_settings}" CONTENT
       "set(LAYER \"${name}\")\nset(ALLOWED \"${_allowed}\")\nset(FOLDERS \"${TESSARY_LAYER_FOLDERS}\")\nset(FILES \"${_checked}\")\n")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" -DSETTINGS=${_settings} -DSTAMP=${_stamp} -P "${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake"
    DEPENDS ${_checked} "${_settings}" "${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake"
    COMMENT "Checking the includes of layer ${name}"
    VERBATIM)

  add_library(tessary_${name} STATIC ${arg_SOURCES} "${_stamp}")
  target_include_directories(tessary_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${TESSARY_GENERATED_DIR}")
  target_compile_options(tessary_${name} PRIVATE ${TESSARY_WARNINGS})
  set(_libs "")
  foreach(_used IN LISTS arg_USES)
    list(APPEND _libs tessary_${_used})
  endforeach()
  target_link_libraries(tessary_${name} PUBLIC ${_libs} ${arg_LINK})
  if(NOT APPLE AND NOT WIN32)
    # Unused code and data stay out of the executable (linked with --gc-sections).
    target_compile_options(tessary_${name} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()

# ---- base ----
tessary_layer(base DIR base LINK Threads::Threads nlohmann_json::nlohmann_json)
if(APPLE)
  # nlohmann/json's std::filesystem conversions need macOS 10.15; the product targets 10.13
  # (scripts/test.d/15-macos-floor.sh compiles with the same two definitions).
  target_compile_definitions(tessary_base PUBLIC JSON_HAS_FILESYSTEM=0 JSON_HAS_EXPERIMENTAL_FILESYSTEM=0)
endif()

# ---- platform ----
if(WIN32)
  set(_os_libs winhttp bcrypt shell32 ole32)
elseif(APPLE)
  set(_os_libs CURL::libcurl ${TESSARY_TLS_LIBS} SQLite::SQLite3
      "-framework CoreFoundation" "-framework SystemConfiguration" "-framework Foundation")
else()
  set(_os_libs CURL::libcurl ${TESSARY_TLS_LIBS} SQLite::SQLite3)
endif()
tessary_sources(_platform_sources src/platform)
if(WIN32)
  # WinHTTP (http_win.cpp) stands in for libcurl.
  list(FILTER _platform_sources EXCLUDE REGEX "/http_curl\\.cpp$")
endif()
tessary_layer(platform DIR platform SOURCES ${_platform_sources} USES base LINK ${_os_libs})

# ---- system probe, installer and checks ----
tessary_layer(system DIR system USES platform)
tessary_layer(installer DIR installer USES platform)

# ---- commands ----
tessary_layer(commands DIR commands USES installer system)

# ---- portable shell ----
if(WIN32)
  tessary_layer(shell DIR shell USES base)
else()
  tessary_layer(shell DIR shell USES base LINK PkgConfig::BROTLI)
endif()
