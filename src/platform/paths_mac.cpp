// The per-user temporary folder macOS keeps for this user (/var/folders/…/T), asked of
// the system rather than read from TMPDIR.
#include "platform/paths.h"

#include <unistd.h>

#include <vector>

namespace tessary::platform {

std::optional<std::string> darwin_user_temp_dir() {
  const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<char> buf(n);
  if (::confstr(_CS_DARWIN_USER_TEMP_DIR, buf.data(), buf.size()) == 0) return std::nullopt;
  std::string dir(buf.data());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  return dir;
}

}  // namespace tessary::platform
