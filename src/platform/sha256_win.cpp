// Sha256 on Windows' CNG (bcrypt.dll): no crypto library is shipped with the program.
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace tessary::platform {

// Impl owns the CNG provider and the hash made from it; the destructor releases each only if it is
// open, the hash before its provider.
struct Sha256::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto impl = std::make_unique<Impl>();
  // The hash object's memory is managed by CNG itself (null buffer, Windows 7 and later).
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(impl->alg, &impl->hash, nullptr, 0, nullptr, 0, 0))) {
    // Handles opened before the failure are released by the Impl destructor when impl goes out of
    // scope.
    return make_error("SHA-256");
  }
  return Sha256(std::move(impl));
}

Status Sha256::update(std::string_view bytes) {
  // A moved-from object (null impl_) or a finished one (null hash) gets an error.
  if (!impl_ || impl_->hash == nullptr) return make_error("SHA-256");
  while (!bytes.empty()) {
    // Pieces are at most 0x40000000 bytes (1 GiB), which fits a ULONG; 2.5 GiB goes in as 1 GiB, 1
    // GiB and 0.5 GiB.
    const ULONG piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(bytes.size());
    // BCryptHashData takes a non-const pointer for its input buffer, hence the cast.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(impl_->hash, data, piece, 0))) return make_error("SHA-256");
    bytes.remove_prefix(piece);
  }
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest out{};
  if (!impl_ || impl_->hash == nullptr ||
      !BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0))) {
    return make_error("SHA-256");
  }
  // The hash handle is destroyed and nulled so later calls fail and the destructor skips it; the
  // provider stays open until the Impl goes.
  BCryptDestroyHash(impl_->hash);
  impl_->hash = nullptr;
  return out;
}

}  // namespace tessary::platform
