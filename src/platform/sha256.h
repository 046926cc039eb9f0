// SHA-256 of a byte stream, fed in pieces, from the system's own library where it has one:
// CommonCrypto on Apple (sha256_mac.cpp, in every macOS), CNG on Windows (sha256_win.cpp),
// OpenSSL on Linux (sha256_linux.cpp). Failures are values.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace tessary::platform {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  static Result<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Status update(std::string_view bytes);
  // The digest of everything fed so far; the object is used up afterwards.
  Result<Digest> finish();

 private:
  struct Impl;
  explicit Sha256(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::platform
