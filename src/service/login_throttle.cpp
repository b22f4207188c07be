/*
 * Keeps the recent attempt times of each key in a map under one lock. check() digests the key
 * before taking the lock, sweeps the map if it has reached its mark, prunes the key's own list,
 * and then refuses or records the attempt. reset() drops the list, so the key starts again from
 * zero.
 */
#include "service/login_throttle.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace kestrune::service {

// The digest is keyed and evenly spread, so its first bytes already serve as a hash.
std::size_t LoginThrottle::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

LoginThrottle::Digest LoginThrottle::digest(const std::string& key) {
  // A process-wide random key: nobody outside can aim names at one bucket of the map.
  static const auto secret = [] {
    std::array<std::uint8_t, crypto_generichash_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  Digest d{};
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data(),
                     secret.size());
  return d;
}

bool LoginThrottle::expired(Clock::time_point t, Clock::time_point now) const {
  // An instant after `now` (another thread's, recorded a moment later) has age zero.
  return t < now && now - t >= window_;
}

void LoginThrottle::sweep(Clock::time_point now) {
  std::erase_if(attempts_, [&](const auto& entry) {
    return std::all_of(entry.second.begin(), entry.second.end(), [&](Clock::time_point t) { return expired(t, now); });
  });
  // With 1000 keys left the next sweep comes at 2000, with 300 left at 1024. Doubling keeps full
  // passes rare while the map grows.
  sweep_at_ = std::max(kFirstSweep, attempts_.size() * 2);
}

bool LoginThrottle::check(const std::string& key, Clock::time_point now) {
  const Digest d = digest(key);
  core::MutexLock lock(mutex_);
  if (attempts_.size() >= sweep_at_) sweep(now);
  auto& list = attempts_[d];
  // Pruning must come before the count, or expired attempts would still block the key.
  std::erase_if(list, [&](Clock::time_point t) { return expired(t, now); });
  if (list.size() >= max_attempts_) return false;
  list.push_back(now);
  return true;
}

void LoginThrottle::reset(const std::string& key) {
  const Digest d = digest(key);
  core::MutexLock lock(mutex_);
  attempts_.erase(d);
}

std::size_t LoginThrottle::size() const {
  core::MutexLock lock(mutex_);
  return attempts_.size();
}

}  // namespace kestrune::service
