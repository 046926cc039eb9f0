// Sha256 on OpenSSL's EVP interface (Linux; Apple and Windows use their system libraries).
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace tessary::platform {

// Impl owns one EVP digest context; the Free deleter hands it to EVP_MD_CTX_free whenever the Impl
// is destroyed or ctx is reset.
struct Sha256::Impl {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(EVP_MD_CTX_new());
  // A failed allocation and a failed initialisation give the same error, and impl with any context
  // it holds is freed on return.
  if (!impl->ctx || EVP_DigestInit_ex(impl->ctx.get(), EVP_sha256(), nullptr) != 1) return make_error("SHA-256");
  return Sha256(std::move(impl));
}

Status Sha256::update(std::string_view bytes) {
  // A moved-from object (null impl_) or a finished one (null ctx) gets an error and the null
  // context is not touched.
  if (!impl_ || !impl_->ctx || EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    return make_error("SHA-256");
  }
  return {};
}

Result<Sha256::Digest> Sha256::finish() {
  Digest out{};
  unsigned len = 0;
  // The length check makes sure exactly 32 digest bytes were written.
  if (!impl_ || !impl_->ctx || EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return make_error("SHA-256");
  }
  // Freeing the context here is what uses the object up: later update or finish calls fail at the
  // null check.
  impl_->ctx.reset();
  return out;
}

}  // namespace tessary::platform
