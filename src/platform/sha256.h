// SHA-256 of a byte stream, from the system's own library where it has one: CommonCrypto
// on Apple (sha256_mac.cpp, in every macOS), OpenSSL elsewhere (sha256_openssl.cpp).
#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace tessary::platform {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();  // ok() is false when the library could not set up a digest
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const;
  bool update(std::string_view bytes);  // false when the library reports a failure
  bool finish(Digest& out);             // once, after the last update

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessary::platform
