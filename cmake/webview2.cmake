# The WebView2 SDK of the Windows build: WebView2.h and the x64 WebView2Loader.dll from the
# package that tools/webview2/webview2-sdk.csproj pins, restored with
#   dotnet restore tools/webview2/webview2-sdk.csproj --packages build-deps/nuget
# (scripts/setup.sh does that when a .NET SDK is present).
file(STRINGS "${CMAKE_SOURCE_DIR}/tools/webview2/webview2-sdk.csproj" _wv2_line
     REGEX "PackageDownload Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" _wv2_match "${_wv2_line}")
set(TESSARY_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
set(TESSARY_WEBVIEW2_SDK "${CMAKE_SOURCE_DIR}/build-deps/nuget/microsoft.web.webview2/${TESSARY_WEBVIEW2_VERSION}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package folder")
set(TESSARY_WEBVIEW2_INCLUDE "${TESSARY_WEBVIEW2_SDK}/build/native/include")
set(TESSARY_WEBVIEW2_LOADER "${TESSARY_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
if(NOT EXISTS "${TESSARY_WEBVIEW2_INCLUDE}/WebView2.h" OR NOT EXISTS "${TESSARY_WEBVIEW2_LOADER}")
  message(FATAL_ERROR "The WebView2 SDK ${TESSARY_WEBVIEW2_VERSION} is missing in ${TESSARY_WEBVIEW2_SDK}: "
                      "run scripts/setup.sh (needs a .NET SDK)")
endif()
# The runtime version the SDK was made for, as the SDK's own options class reports it.
file(STRINGS "${TESSARY_WEBVIEW2_INCLUDE}/WebView2EnvironmentOptions.h" _wv2_target
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"([0-9.]+)\"" _wv2_target_match "${_wv2_target}")
set(TESSARY_WEBVIEW2_TARGET_VERSION "${CMAKE_MATCH_1}")
