#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace norvale {

/// SHA-256 (FIPS 180-4) from the platform's cryptography library (CNG on Windows, OpenSSL
/// elsewhere), fed in pieces. One object per digest; not shared between threads.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// Adds the next bytes. False once the library has failed; the digest is then unavailable.
  bool update(const void* data, std::size_t size);

  /// The digest of everything added; none when the library failed at any point. Call once.
  std::optional<Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
