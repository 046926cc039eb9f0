// The app's own origin "app://main" and what the window may load: which navigations stay
// in the window, which links go to the system's URL handler, whose messages count as the
// app's, and the answer to a request of the app scheme. Portable: the Cocoa backend
// asks these for each WebKit decision.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/assets.h"

namespace tessary::shell {

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_HOST = "main";

// A URL of the app's own origin: "app://main" alone or followed by "/", "?" or "#".
bool is_app_url(std::string_view url);

// The security origin of a frame (scheme and host as WebKit reports them) is the app's.
bool is_app_origin(std::string_view scheme, std::string_view host);

// A link the system's URL handler may be given: http, https or mailto.
bool is_external_link(std::string_view url);

enum class Navigation {
  allow,          // stays in the window: the app's own pages
  open_external,  // handed to the system's URL handler, not loaded in the window
  refuse,         // neither
};

// What becomes of a navigation to `url`. `new_context`: it would open a new browsing
// context (a target="_blank" link, window.open), which the single window never does.
Navigation decide_navigation(std::string_view url, bool new_context);

struct ServedFile {
  std::string media_type;
  std::string body;
};

// The answer to a request of the app scheme whose path is still percent-encoded as in
// the URL (so the lookup decodes it exactly once). Fails only when the table has no page.
Result<ServedFile> serve_app_path(AssetTable table, std::string_view encoded_path);

}  // namespace tessary::shell
