#include "shell/context_menu.h"

#include <algorithm>
#include <iterator>

namespace tessary::shell {

std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries) {
  std::vector<bool> keep(entries.size(), false);
  bool item_before = false;          // a kept item since the last kept separator
  std::size_t pending = entries.size();  // a separator waiting for a kept item after it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = entries[i];
    if (e.separator) {
      if (item_before && pending == entries.size()) pending = i;
      continue;
    }
    if (std::find(std::begin(kRemovedMenuItems), std::end(kRemovedMenuItems), e.identifier) !=
        std::end(kRemovedMenuItems)) {
      continue;
    }
    if (pending != entries.size()) keep[pending] = true;
    pending = entries.size();
    keep[i] = true;
    item_before = true;
  }
  return keep;
}

}  // namespace tessary::shell
