/*
 * Computes SHA-256 digests through Windows CNG. One process-wide algorithm provider is opened on
 * first use, and each Sha256 object holds its own hash handle in State. Calls go `update` any
 * number of times, then `finish`. Once a step fails, `failed` stays set, and later updates return
 * false without touching the hash.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/sha256.h"

namespace norvale {

namespace {

/// The SHA-256 provider, opened once: opening one is far costlier than a hash object.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      // A failed open caches the null handle too, so every later Sha256 fails at construction
      // without trying again.
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;

  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  state_->failed = provider == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(
                                              provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (!state_->failed && size > 0) {
    // BCryptHashData takes a ULONG length, so larger inputs are fed in pieces; 5 GiB goes as
    // MAXDWORD bytes, then the remainder.
    const ULONG piece = size > MAXDWORD ? MAXDWORD : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0))) state_->failed = true;
    bytes += piece;
    size -= piece;
  }
  return !state_->failed;
}

std::optional<Sha256::Digest> Sha256::finish() {
  Digest digest{};
  if (state_->failed || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                                         static_cast<ULONG>(digest.size()), 0))) {
    // Marking the failure makes later `update` calls on this object return false at once.
    state_->failed = true;
    return std::nullopt;
  }
  return digest;
}

}  // namespace norvale
