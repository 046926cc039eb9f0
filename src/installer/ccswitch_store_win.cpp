// The Windows form is built without SQLite: it sends the import links and does not
// confirm them (the closing record keeps the wording of an unconfirmed import).
#include "installer/ccswitch_store.h"

namespace tessary::installer {

bool provider_store_supported() { return false; }

StoreRead read_providers(const std::string&, const std::string&, const std::string&) {
  return StoreRead{};
}

}  // namespace tessary::installer
