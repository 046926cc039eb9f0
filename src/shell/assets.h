// The embedded front-end: an immutable table of Brotli-compressed files, generated at
// build time from the front-end's dist folder, and the one lookup function that maps a
// requested path of the app scheme to a file.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessary::shell {

struct Asset {
  std::string_view path;        // from the root, with a leading "/": "/assets/index-x.js"
  std::string_view media_type;  // "text/javascript", ...
  const unsigned char* data;    // Brotli stream
  std::size_t size;
};

using AssetTable = std::span<const Asset>;

// Finds the file served for a requested path:
// 1. one trailing "/" removed, the path percent-decoded; empty means "index.html",
//    otherwise the leading "/" is dropped;
// 2. the path itself, then the path + ".html", then the path + "/index.html", and at
//    last "index.html".
// Null only when not even "/index.html" is in the table.
const Asset* lookup_asset(AssetTable table, std::string_view request_path);

// Percent-decoding of a URL path; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

// Media type from the file name, or from the content when the name says nothing.
std::string_view media_type_for(std::string_view path, std::string_view content);

// The file's content, decompressed.
Result<std::string> decompress(const Asset& asset);

// Defined by the generated table compiled into the executable.
AssetTable embedded_assets();
// The shared bridge script (bridge.js): a function expression taking the shell's config.
std::string_view bridge_script();

}  // namespace tessary::shell
