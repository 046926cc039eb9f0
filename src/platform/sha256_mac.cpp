// SHA-256 through CommonCrypto, part of macOS (libSystem) since 10.4.
#include "platform/sha256.h"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

namespace tessary::platform {

struct Sha256::State {
  CC_SHA256_CTX ctx;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->ok = CC_SHA256_Init(&state_->ctx) == 1; }

Sha256::~Sha256() = default;

bool Sha256::ok() const { return state_->ok; }

bool Sha256::update(std::string_view bytes) {
  // CC_LONG is 32 bits: large chunks go in pieces.
  while (ok() && !bytes.empty()) {
    const auto n = static_cast<CC_LONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (CC_SHA256_Update(&state_->ctx, bytes.data(), n) != 1) return false;
    bytes.remove_prefix(n);
  }
  return ok();
}

bool Sha256::finish(Digest& out) {
  static_assert(CC_SHA256_DIGEST_LENGTH == 32);
  return ok() && CC_SHA256_Final(out.data(), &state_->ctx) == 1;
}

}  // namespace tessary::platform
