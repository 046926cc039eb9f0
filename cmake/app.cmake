# The application: front-end build, embedded asset table, shell backend and the
# executable tessary-installer. Included when TESSARY_BUILD_APP is ON.

set(TESSARY_UI_DIST "" CACHE PATH "A prebuilt front-end dist folder to embed (empty: build ui/ with npm)")

# ---- build-time tool: dist folder -> generated asset table ----
if(WIN32)
  # The tool runs on the build host: a Windows build takes one built there (any host build
  # tree's embed_assets) and stores the files without Brotli (no decoder for Windows here).
  set(TESSARY_EMBED_ASSETS "" CACHE FILEPATH "embed_assets built for the build host")
  if(NOT TESSARY_EMBED_ASSETS)
    message(FATAL_ERROR "A Windows build needs TESSARY_EMBED_ASSETS: embed_assets built for the build host")
  endif()
  set(_embed_command "${TESSARY_EMBED_ASSETS}" --stored)
  set(_embed_depends "${TESSARY_EMBED_ASSETS}")
else()
  add_executable(embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp" "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp"
                 "${CMAKE_SOURCE_DIR}/src/platform/fs_posix.cpp")
  target_include_directories(embed_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)
  set(_embed_command embed_assets)
  set(_embed_depends embed_assets)
endif()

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
  COMMAND ${_embed_command} "${TESSARY_DIST_DIR}" "${CMAKE_SOURCE_DIR}/src/shell/bridge.js" "${_asset_table}"
  DEPENDS ${_embed_depends} ${_dist_inputs} "${CMAKE_SOURCE_DIR}/src/shell/bridge.js"
  COMMENT "Embedding the front-end"
  VERBATIM)

# ---- the shell backend of this OS, and the composition root ----
if(APPLE)
  tessary_layer(shell_backend DIR shell/cocoa USES shell platform LINK "-framework Cocoa" "-framework WebKit")
elseif(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/webview2.cmake")
  tessary_layer(shell_backend DIR shell/webview2 USES shell platform LINK shlwapi shell32 ole32 user32)
  target_include_directories(tessary_shell_backend SYSTEM PRIVATE "${TESSARY_WEBVIEW2_INCLUDE}"
                             "${CMAKE_SOURCE_DIR}/src/shell/webview2/compat")
  target_compile_definitions(tessary_shell_backend PRIVATE
                             TESSARY_WEBVIEW2_TARGET_VERSION=L"${TESSARY_WEBVIEW2_TARGET_VERSION}")
else()
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  tessary_layer(shell_backend DIR shell/gtk USES shell platform LINK PkgConfig::WEBKITGTK)
endif()
# run(): wires the real environment, the command handler and the window. Only the
# executable links it.
tessary_layer(app DIR app USES commands shell_backend)

# ---- the executable ----
add_executable(tessary-installer "${CMAKE_SOURCE_DIR}/src/main.cpp" "${_asset_table}")
target_include_directories(tessary-installer PRIVATE "${CMAKE_SOURCE_DIR}/src" "${TESSARY_GENERATED_DIR}")
target_link_libraries(tessary-installer PRIVATE tessary_app)
if(WIN32)
  # A window program (no console) with its icon, manifest and version; the C and C++
  # runtimes linked in, so the only file beside it is WebView2Loader.dll.
  enable_language(RC)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/windows/tessary.rc.in" "${CMAKE_BINARY_DIR}/tessary.rc" @ONLY)
  target_sources(tessary-installer PRIVATE "${CMAKE_BINARY_DIR}/tessary.rc")
  set_property(SOURCE "${CMAKE_BINARY_DIR}/tessary.rc" APPEND PROPERTY OBJECT_DEPENDS
               "${CMAKE_SOURCE_DIR}/cmake/windows/tessary.manifest" "${CMAKE_SOURCE_DIR}/icons/icon.ico")
  set_target_properties(tessary-installer PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(tessary-installer PRIVATE -static)
  add_custom_command(TARGET tessary-installer POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TESSARY_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:tessary-installer>"
    VERBATIM)
else()
  target_link_libraries(tessary-installer PRIVATE ${TESSARY_TLS_LIBS})
endif()
if(NOT APPLE AND NOT WIN32)
  # Unused code and data stay out of the executable.
  target_link_options(tessary-installer PRIVATE -Wl,--gc-sections)
endif()

# On macOS: the application bundle, its Info.plist and icon, and the Cocoa compile settings.
include("${CMAKE_CURRENT_LIST_DIR}/macos.cmake")
