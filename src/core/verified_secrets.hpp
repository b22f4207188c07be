// A bounded memory of secrets already verified, kept as keyed digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/mutex.hpp"

namespace kestrune::core {

// Secrets already verified against their stored hash, so that a repeated request spares the
// Argon2 run. Per id it keeps a keyed digest (BLAKE2b-256 under a key drawn at random for
// this process, never stored) of the stored hash and the secret, never the secret itself; a
// digest that matches proves the same secret against the same hash. At most `capacity` ids
// are held; one more pushes out an earlier one. Safe from any thread.
class VerifiedSecrets {
 public:
  explicit VerifiedSecrets(std::size_t capacity);
  // True when `secret` was remembered for `id` with this very stored hash (in constant time
  // over the digest).
  bool holds(const std::string& id, std::string_view stored_hash, std::string_view secret) const
      KESTRUNE_EXCLUDES(mutex_);
  // True when some secret is remembered for `id`, whatever its hash.
  bool knows(const std::string& id) const KESTRUNE_EXCLUDES(mutex_);
  void remember(const std::string& id, std::string_view stored_hash, std::string_view secret) KESTRUNE_EXCLUDES(mutex_);
  void forget(const std::string& id) KESTRUNE_EXCLUDES(mutex_);

 private:
  using Digest = std::array<std::uint8_t, 32>;
  Digest digest(std::string_view stored_hash, std::string_view secret) const;

  std::size_t capacity_;
  std::array<std::uint8_t, 32> key_{};
  // Guards the digests: the capacity check, the eviction and the insert are one step.
  mutable Mutex mutex_;
  std::unordered_map<std::string, Digest> digests_ KESTRUNE_GUARDED_BY(mutex_);
};

}  // namespace kestrune::core
