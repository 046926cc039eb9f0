// The web view's context menu on macOS: which of WebKit's items the window keeps.
// WebKit (macOS 10.12+) tags its items with identifiers ("WKMenuItemIdentifierReload",
// ...); the ones that would reload the wizard, navigate, open or download a link, or
// open the inspector go, everything else (Copy, Paste, Cut, spelling, Look Up, Speech,
// ...) stays, so a customer can paste the key with the mouse. Items without an
// identifier, such as Cut, are kept.
#pragma once

#include <string_view>
#include <vector>

namespace tessary::shell {

// The identifiers of the removed items, as WebKit names them.
inline constexpr std::string_view kRemovedMenuItems[] = {
    "WKMenuItemIdentifierReload",       "WKMenuItemIdentifierGoBack",
    "WKMenuItemIdentifierGoForward",    "WKMenuItemIdentifierOpenLink",
    "WKMenuItemIdentifierOpenLinkInNewWindow", "WKMenuItemIdentifierDownloadLinkedFile",
    "WKMenuItemIdentifierInspectElement",
};

struct MenuEntry {
  std::string_view identifier;  // empty when the item has none
  bool separator = false;
};

// One flag per entry, true for the entries to keep: every item not named above, and a
// separator only where it stands between two kept items (none at either end, never two
// in a row).
std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries);

}  // namespace tessary::shell
