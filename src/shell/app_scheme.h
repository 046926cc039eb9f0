// The app's own origin "app://main" and what the window may load: which navigations stay
// in the window, which links go to the system's URL handler, whose messages count as the
// app's, and the answer to a request of the app scheme, header fields included. Portable,
// and the one rule book of every backend (GTK, Cocoa, WebView2): each only translates a
// WebKit or WebView2 event into a call here and the answer back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"

namespace tessary::shell {

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_HOST = "main";

// A URL of the app's own origin: "app://main" alone or followed by "/", "?" or "#".
bool is_app_url(std::string_view url);

// The path of a URL of the app's own origin as written in it (still percent-encoded),
// without query and fragment: "app://main/a%20b.js?x" gives "/a%20b.js", "app://main" "".
// Nullopt for a URL of any other origin.
std::optional<std::string_view> app_url_path(std::string_view url);

// The security origin of a frame (scheme and host as WebKit reports them) is the app's.
bool is_app_origin(std::string_view scheme, std::string_view host);

// A link the system's URL handler may be given: http, https or mailto, in any case.
bool is_external_link(std::string_view url);

enum class Navigation {
  allow,          // stays in the window: the app's own pages
  open_external,  // handed to the system's URL handler, not loaded in the window
  refuse,         // neither
};

// What becomes of a navigation to `url`. `new_context`: it would open a new browsing
// context (a target="_blank" link, window.open), which the single window never does.
Navigation decide_navigation(std::string_view url, bool new_context);

struct HeaderField {
  std::string name;
  std::string value;
};

struct ServedFile {
  std::string media_type;  // "text/html", ...: the value of Content-Type, as sent
  std::string body;
  // Every header field of the answer, in this order, sent as they are by every backend
  // (which adds at most the body's length where its API wants it as a field):
  // - Content-Type: the media type alone, without a charset parameter. The page declares
  //   UTF-8 in its first bytes, style sheets take the page's encoding, module scripts and
  //   JSON are UTF-8 by definition.
  // - Cache-Control: no-store, so nothing served outlives the run.
  std::vector<HeaderField> headers;
};

// The answer to a request of the app scheme whose path is still percent-encoded as in
// the URL (so the lookup decodes it exactly once). Fails only when the table has no page.
Result<ServedFile> serve_app_path(AssetTable table, std::string_view encoded_path);

// The answer to a request for `url`: serve_app_path of its path for a URL of the app's
// own origin; a failure for any other URL ("app://other/..." included).
Result<ServedFile> serve_app_url(AssetTable table, std::string_view url);

}  // namespace tessary::shell
