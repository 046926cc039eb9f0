// The macOS context menu rule: WebKit's menus as it builds them, and what stays of them.
#include "shell/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::shell {
namespace {

struct Item {
  std::string label;  // "-" for a separator
  std::string identifier;
};

std::vector<std::string> kept(const std::vector<Item>& menu) {
  std::vector<MenuEntry> entries;
  for (const Item& item : menu) entries.push_back({item.identifier, item.label == "-"});
  const std::vector<bool> keep = kept_menu_entries(entries);
  EXPECT_EQ(keep.size(), menu.size());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < menu.size() && i < keep.size(); ++i) {
    if (keep[i]) out.push_back(menu[i].label);
  }
  return out;
}

TEST(ContextMenu, KeepsEditingItemsAndDropsNavigationLinkAndInspectorItems) {
  // Right click in the key field (developer extras on, so the inspector item is there).
  EXPECT_EQ(kept({{"Look Up", "WKMenuItemIdentifierLookUp"},
                  {"Search with Google", "WKMenuItemIdentifierSearchWeb"},
                  {"-", ""},
                  {"Cut", ""},
                  {"Copy", "WKMenuItemIdentifierCopy"},
                  {"Paste", "WKMenuItemIdentifierPaste"},
                  {"-", ""},
                  {"Spelling and Grammar", ""},
                  {"Substitutions", ""},
                  {"Speech", "WKMenuItemIdentifierSpeechMenu"},
                  {"-", ""},
                  {"Inspect Element", "WKMenuItemIdentifierInspectElement"}}),
            (std::vector<std::string>{"Look Up", "Search with Google", "-", "Cut", "Copy", "Paste", "-",
                                      "Spelling and Grammar", "Substitutions", "Speech"}));

  // The page's background: nothing but navigation, so nothing is left.
  EXPECT_EQ(kept({{"Back", "WKMenuItemIdentifierGoBack"},
                  {"Forward", "WKMenuItemIdentifierGoForward"},
                  {"Reload", "WKMenuItemIdentifierReload"},
                  {"-", ""},
                  {"Inspect Element", "WKMenuItemIdentifierInspectElement"}}),
            std::vector<std::string>{});

  // A link: only copying it stays; separators left at an end or doubled go too.
  EXPECT_EQ(kept({{"Open Link", "WKMenuItemIdentifierOpenLink"},
                  {"Open Link in New Window", "WKMenuItemIdentifierOpenLinkInNewWindow"},
                  {"Download Linked File", "WKMenuItemIdentifierDownloadLinkedFile"},
                  {"-", ""},
                  {"Copy Link", "WKMenuItemIdentifierCopyLink"},
                  {"-", ""},
                  {"-", ""},
                  {"Share", "WKMenuItemIdentifierShareMenu"},
                  {"-", ""},
                  {"Reload", "WKMenuItemIdentifierReload"}}),
            (std::vector<std::string>{"Copy Link", "-", "Share"}));

  EXPECT_EQ(kept({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessary::shell
