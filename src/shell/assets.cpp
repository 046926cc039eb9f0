/*
 * Maps requested app-scheme paths to entries of the embedded table and turns entries into bytes to
 * serve. lookup_asset decodes the path once, normalises its slashes, and tries several forms in a
 * linear scan before falling back to the root page. media_type_for guesses a type from the file
 * suffix and then from the content. decompress either copies stored bytes (Windows) or streams
 * them through a Brotli decoder into a growing string.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if !defined(_WIN32)
#include <brotli/decode.h>
#endif

#include "base/text.h"

namespace tessary::shell {
namespace {

const Asset* find_exact(AssetTable table, std::string_view path) {
  // A linear scan; with duplicate paths the first entry wins.
  const auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
  return it == table.end() ? nullptr : &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size guard keeps substr from starting past the end.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it: "%4" at the end and "%zz" are kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoding happens once, so "%252F" becomes "%2F",
        // not "/".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* lookup_asset(AssetTable table, std::string_view request_path) {
  // Only one trailing slash goes: "/docs/" becomes "/docs", and "/" becomes empty and so serves
  // index.html.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // One leading slash is dropped and then put back in key, so "/a" and "a" both look up "/a",
    // while "//a" looks up "//a".
    path.erase(0, 1);
  }
  // Table keys carry the leading "/".
  const std::string key = "/" + path;
  // For "/guide" the order is "/guide", "/guide.html", "/guide/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* hit = find_exact(table, candidate)) return hit;
  }
  // An unknown path gets the root page; the result is null only when "/index.html" is absent.
  return find_exact(table, "/index.html");
}

std::string_view media_type_for(std::string_view path, std::string_view content) {
  struct Known {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Known, 18> kKnown = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // Suffixes are matched case-sensitively, so "A.PNG" falls through to the content check.
  for (const Known& k : kKnown) {
    if (ends_with(path, k.suffix)) return k.type;
  }
  // No telling extension: look at the first bytes.
  std::size_t start = content.find_first_not_of(" \t\r\n");
  // At most 15 bytes after leading whitespace, enough for "<!doctype html" (14 characters).
  const std::string_view head = start == std::string_view::npos ? std::string_view{} : content.substr(start, 15);
  const std::string lower = ascii_lower(head);
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html")) return "text/html";
  // The PNG signature is tested on the raw content, with no whitespace skipped.
  if (content.starts_with("\x89PNG")) return "image/png";
  return "application/octet-stream";
}

#if defined(_WIN32)
// The Windows table holds the files as they are (embed_assets --stored): no Brotli
// decoder is built for Windows.
Result<std::string> decompress(const Asset& asset) {
  // The size bytes are copied as stored.
  return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
}
#else
Result<std::string> decompress(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return make_error("cannot decompress " + std::string(asset.path));
  std::string out;
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  // Output is produced 16 KiB at a time and appended after each decoder call.
  std::array<std::uint8_t, 16384> buffer{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop goes on only while the decoder has filled the buffer; needing more input ends it, and
  // that counts as failure because all input was given.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Only the bytes written are appended: with 1000 bytes left unused, 16384 - 1000 = 15384.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // The state is destroyed before the result check so both the success and the error path free it.
  BrotliDecoderDestroyInstance(state);
  // Bytes left after the end of the stream also count as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return make_error("cannot decompress " + std::string(asset.path), "corrupt Brotli stream");
  }
  return out;
}
#endif

}  // namespace tessary::shell
