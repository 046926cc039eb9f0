// SHA-256 through OpenSSL, on every system but Apple's (sha256_mac.cpp).
#ifndef __APPLE__
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace tessary::platform {

// State owns a raw EVP context and frees it on destruction; a null ctx marks a hasher whose
// allocation or initialisation failed.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // On a failed initialisation the context is freed and cleared, so ok() reports false and the
  // destructor does not free it a second time.
  if (state_->ctx != nullptr && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::ok() const { return state_->ctx != nullptr; }

bool Sha256::update(std::string_view bytes) {
  return ok() && EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1;
}

bool Sha256::finish(Digest& out) {
  unsigned len = 0;
  // Succeeds only with a live context, a successful final step and exactly out.size() bytes
  // written.
  return ok() && EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size();
}

}  // namespace tessary::platform
#endif
