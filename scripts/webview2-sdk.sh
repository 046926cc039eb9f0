#!/usr/bin/env bash
# Restores the WebView2 SDK that the Windows build uses (WebView2.h, WebView2Loader.dll):
# the one package version pinned in tools/webview2/webview2-sdk.csproj, fetched by
# `dotnet restore` from the machine's configured NuGet source into build-deps/nuget.
# Prints the package folder. Exit status 2 when no .NET SDK is present.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
project=tools/webview2/webview2-sdk.csproj
version=$(sed -n 's/.*PackageDownload Include="Microsoft.Web.WebView2" Version="\[\([0-9.]*\)\]".*/\1/p' "$project")
dir="$PWD/build-deps/nuget/microsoft.web.webview2/$version"
if [[ ! -f $dir/build/native/include/WebView2.h || ! -f $dir/build/native/x64/WebView2Loader.dll ]]; then
  command -v dotnet >/dev/null || exit 2
  echo "webview2-sdk: dotnet restore of Microsoft.Web.WebView2 $version" >&2
  # Restore's own files (they name the package source) go to build-deps, never the sources.
  obj="$PWD/build-deps/webview2-obj/"
  dotnet restore "$project" --packages "$PWD/build-deps/nuget" --nologo -v quiet \
    -p:BaseIntermediateOutputPath="$obj" -p:MSBuildProjectExtensionsPath="$obj" >&2
fi
echo "$dir"
