# macOS application bundle "Tessary Installer.app": Info.plist, icon and the Cocoa shell's
# compile settings. Include at the end of app.cmake, after the targets tessary-installer
# and tessary_shell_backend exist:  include(cmake/macos.cmake)
# Does nothing on other systems.
if(NOT APPLE)
  return()
endif()

set(TESSARY_MACOS_MINIMUM "10.13")
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_GREATER TESSARY_MACOS_MINIMUM)
  message(WARNING "The product supports macOS ${TESSARY_MACOS_MINIMUM}: configure a fresh build tree with "
                  "-DCMAKE_OSX_DEPLOYMENT_TARGET=${TESSARY_MACOS_MINIMUM} (now: '${CMAKE_OSX_DEPLOYMENT_TARGET}')")
endif()
if(CMAKE_OSX_ARCHITECTURES AND NOT CMAKE_OSX_ARCHITECTURES STREQUAL "x86_64")
  message(WARNING "The product ships for x86_64; CMAKE_OSX_ARCHITECTURES is '${CMAKE_OSX_ARCHITECTURES}'")
endif()

# The Cocoa backend is written for automatic reference counting.
target_compile_options(tessary_shell_backend PRIVATE -fobjc-arc)

set(_icns "${CMAKE_SOURCE_DIR}/icons/icon.icns")
set_source_files_properties("${_icns}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
target_sources(tessary-installer PRIVATE "${_icns}")

set_target_properties(tessary-installer PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "Tessary Installer"
  MACOSX_BUNDLE_INFO_PLIST "${CMAKE_SOURCE_DIR}/cmake/Info.plist.in"
  MACOSX_BUNDLE_BUNDLE_NAME "Tessary Installer"
  MACOSX_BUNDLE_INFO_STRING "Tessary Installer ${PROJECT_VERSION}"
  MACOSX_BUNDLE_GUI_IDENTIFIER "com.velora.installer"
  MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
  MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
  MACOSX_BUNDLE_ICON_FILE "icon.icns")

# The executable links system libraries only (libcurl, libc++, CommonCrypto in libSystem,
# Cocoa, WebKit); Brotli is compiled in (cmake/dependencies.cmake). A libcurl from another
# prefix (Homebrew) would be built for a newer macOS: refuse it.
if(CURL_LIBRARIES MATCHES "^/(usr/local|opt/)" OR CURL_LIBRARY MATCHES "^/(usr/local|opt/)")
  message(FATAL_ERROR "libcurl must be the system's (SDK), not ${CURL_LIBRARIES}${CURL_LIBRARY}: "
                      "configure with -DCMAKE_IGNORE_PREFIX_PATH=\"/usr/local;/opt/homebrew\"")
endif()
# `cmake --install <build> --prefix <dir>` writes the bundle; fixup_bundle finds nothing to
# copy when every library is a system one.
install(TARGETS tessary-installer BUNDLE DESTINATION .)
install(CODE [[
  include(BundleUtilities)
  fixup_bundle("${CMAKE_INSTALL_PREFIX}/Tessary Installer.app" "" "")
]])
