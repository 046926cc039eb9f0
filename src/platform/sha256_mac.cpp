// SHA-256 through CommonCrypto, part of macOS (libSystem) since 10.4.
#include "platform/sha256.h"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

namespace tessary::platform {

// The CommonCrypto context is held by value, so nothing needs freeing beyond the Impl, which impl_
// owns.
struct Sha256::Impl {
  CC_SHA256_CTX ctx;
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto impl = std::make_unique<Impl>();
  if (CC_SHA256_Init(&impl->ctx) != 1) return make_error("SHA-256");
  return Sha256(std::move(impl));
}

Status Sha256::update(std::string_view bytes) {
  if (!impl_) return make_error("SHA-256");
  // CC_LONG is 32 bits: large chunks go in pieces.
  while (!bytes.empty()) {
    // Each piece is at most 1 << 30 bytes, which fits the 32-bit count; a 3 GiB view goes in as
    // three 1 GiB pieces, and an empty view makes no call and succeeds.
    const auto n = static_cast<CC_LONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (CC_SHA256_Update(&impl_->ctx, bytes.data(), n) != 1) return make_error("SHA-256");
    bytes.remove_prefix(n);
  }
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  static_assert(CC_SHA256_DIGEST_LENGTH == 32);
  Digest out{};
  if (!impl_ || CC_SHA256_Final(out.data(), &impl_->ctx) != 1) return make_error("SHA-256");
  // Dropping impl_ uses the object up, so a later update or finish fails at the null check instead
  // of reusing a finalised context.
  impl_.reset();
  return out;
}

}  // namespace tessary::platform
