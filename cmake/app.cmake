# The application: front-end build, embedded asset table, shell backend and the
# executable tessary-installer. Included when TESSARY_BUILD_APP is ON.

set(TESSARY_UI_DIST "" CACHE PATH "A prebuilt front-end dist folder to embed (empty: build ui/ with npm)")

# ---- build-time tool: dist folder -> generated asset table ----
if(WIN32)
  set(_embed_fs "${CMAKE_SOURCE_DIR}/src/platform/fs_win.cpp")
else()
  set(_embed_fs "${CMAKE_SOURCE_DIR}/src/platform/fs_posix.cpp")
endif()
add_executable(embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp" "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp"
               "${_embed_fs}")
target_include_directories(embed_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

# ---- the front-end ----
if(TESSARY_UI_DIST)
  set(TESSARY_DIST_DIR "${TESSARY_UI_DIST}")
  file(GLOB_RECURSE _dist_inputs CONFIGURE_DEPENDS "${TESSARY_UI_DIST}/*")
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(_ui "${CMAKE_SOURCE_DIR}/ui")
  if(NOT EXISTS "${_ui}/node_modules")
    message(WARNING "ui/node_modules is missing: run scripts/setup.sh before building")
  endif()
  # Each build tree has its own dist folder, so build trees never clash.
  set(TESSARY_DIST_DIR "${CMAKE_BINARY_DIR}/ui-dist")
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS "${_ui}/src/*" "${_ui}/public/*")
  file(GLOB _ui_config CONFIGURE_DEPENDS "${_ui}/*.json" "${_ui}/*.ts" "${_ui}/*.js" "${_ui}/*.mjs" "${_ui}/index.html"
       "${_ui}/.npmrc")
  # Rewritten only when a value changes, so a new host rebuilds the front-end.
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/ui-build-settings.txt"
       CONTENT "TESSARY_RELAY_API_HOST=${RELAY_API_HOST}\n")
  set(_dist_stamp "${CMAKE_BINARY_DIR}/ui-dist.stamp")
  add_custom_command(
    OUTPUT "${_dist_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env "TESSARY_RELAY_API_HOST=${RELAY_API_HOST}"
            "${NPM_EXECUTABLE}" run build --silent -- --outDir "${TESSARY_DIST_DIR}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${_dist_stamp}"
    WORKING_DIRECTORY "${_ui}"
    DEPENDS ${_ui_sources} ${_ui_config} "${CMAKE_BINARY_DIR}/ui-build-settings.txt"
    COMMENT "Building the front-end (ui/)"
    VERBATIM)
  set(_dist_inputs "${_dist_stamp}")
endif()

set(_asset_table "${TESSARY_GENERATED_DIR}/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${_asset_table}"
  COMMAND embed_assets "${TESSARY_DIST_DIR}" "${CMAKE_SOURCE_DIR}/src/shell/bridge.js" "${_asset_table}"
  DEPENDS embed_assets ${_dist_inputs} "${CMAKE_SOURCE_DIR}/src/shell/bridge.js"
  COMMENT "Embedding the front-end"
  VERBATIM)

# ---- the shell backend of this OS ----
if(APPLE)
  file(GLOB _backend_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/cocoa/*.mm"
       "${CMAKE_SOURCE_DIR}/src/shell/cocoa/*.cpp")
  add_library(tessary_shell_backend STATIC ${_backend_sources})
  target_link_libraries(tessary_shell_backend PUBLIC tessary_shell_core "-framework Cocoa" "-framework WebKit")
elseif(WIN32)
  message(FATAL_ERROR "No shell backend for Windows yet")
else()
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  file(GLOB _backend_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp")
  add_library(tessary_shell_backend STATIC ${_backend_sources})
  target_link_libraries(tessary_shell_backend PUBLIC tessary_shell_core PkgConfig::WEBKITGTK)
endif()
target_compile_options(tessary_shell_backend PRIVATE ${TESSARY_WARNINGS})

# ---- the executable ----
add_executable(tessary-installer "${CMAKE_SOURCE_DIR}/src/main.cpp" "${_asset_table}")
target_include_directories(tessary-installer PRIVATE "${CMAKE_SOURCE_DIR}/src" "${TESSARY_GENERATED_DIR}")
# run() lives in tessary_core and needs the shell; the shell needs tessary_core again.
target_link_libraries(tessary-installer PRIVATE tessary_core tessary_shell_backend tessary_shell_core tessary_core
                      ${TESSARY_TLS_LIBS})
if(NOT APPLE AND NOT WIN32)
  # Unused code and data stay out of the executable.
  target_compile_options(tessary_core PRIVATE -ffunction-sections -fdata-sections)
  target_compile_options(tessary_shell_core PRIVATE -ffunction-sections -fdata-sections)
  target_compile_options(tessary_shell_backend PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(tessary-installer PRIVATE -Wl,--gc-sections)
endif()

# On macOS: the application bundle, its Info.plist and icon, and the Cocoa compile settings.
include("${CMAKE_CURRENT_LIST_DIR}/macos.cmake")
