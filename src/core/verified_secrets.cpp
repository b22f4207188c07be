/*
 * Remembers one keyed digest per id in a map, so a repeated check costs one fast hash and a
 * 32-byte compare. Both remember and holds build their digest before taking the mutex; that needs
 * no lock, because the key is not changed after the constructor fills it. Entries do not expire by
 * time: one stays until it is forgotten, replaced or evicted.
 */
#include "core/verified_secrets.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/random.hpp"

namespace kestrune::core {

// Capacity 0 becomes 1; otherwise the first remember would see 0 >= 0 and erase begin() of an
// empty map, which is undefined.
VerifiedSecrets::VerifiedSecrets(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {
  random_bytes(key_);
}

VerifiedSecrets::Digest VerifiedSecrets::digest(std::string_view stored_hash, std::string_view secret) const {
  Digest out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key_.data(), key_.size(), out.size());
  // The hash's length first, so that no split of the same bytes between the two gives the
  // same digest.
  const std::uint64_t length = stored_hash.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(stored_hash.data()), stored_hash.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

bool VerifiedSecrets::holds(const std::string& id, std::string_view stored_hash, std::string_view secret) const {
  const Digest wanted = digest(stored_hash, secret);
  MutexLock lock(mutex_);
  auto it = digests_.find(id);
  return it != digests_.end() && sodium_memcmp(it->second.data(), wanted.data(), wanted.size()) == 0;
}

bool VerifiedSecrets::knows(const std::string& id) const {
  MutexLock lock(mutex_);
  return digests_.contains(id);
}

void VerifiedSecrets::remember(const std::string& id, std::string_view stored_hash, std::string_view secret) {
  const Digest d = digest(stored_hash, secret);
  MutexLock lock(mutex_);
  // Replacing a known id evicts nothing, as the map does not grow. The victim is whichever entry
  // the unordered map lists first, not necessarily the oldest.
  if (digests_.size() >= capacity_ && !digests_.contains(id)) digests_.erase(digests_.begin());
  digests_.insert_or_assign(id, d);
}

void VerifiedSecrets::forget(const std::string& id) {
  MutexLock lock(mutex_);
  digests_.erase(id);
}

}  // namespace kestrune::core
