// LoginThrottle: at most `max_attempts` login attempts per key within a sliding window of
// `window_secs`, counted on the monotonic clock. One instance is shared by every request;
// its map is guarded by its own lock, held only inside check() and reset().
//
// Keys are held as a fixed-size digest, and keys whose attempts have all aged out are swept
// from time to time, so the memory held depends only on the names tried within one window,
// never on how long the names are or on how many were tried before.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/mutex.hpp"

namespace kestrune::service {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  LoginThrottle(std::uint32_t max_attempts, std::uint64_t window_secs)
      : max_attempts_(max_attempts), window_(std::chrono::seconds(window_secs)) {}

  // Whether an attempt under `key` is allowed now; an allowed attempt is recorded, a refused
  // one is not. Attempts `window_secs` old or older no longer count.
  bool check(const std::string& key) { return check(key, Clock::now()); }
  bool check(const std::string& key, Clock::time_point now) KESTRUNE_EXCLUDES(mutex_);

  // Forgets every attempt of `key`; an unknown key is ignored.
  void reset(const std::string& key) KESTRUNE_EXCLUDES(mutex_);

  // The number of keys held now (live ones and expired ones not yet swept).
  std::size_t size() const KESTRUNE_EXCLUDES(mutex_);

  std::uint32_t max_attempts() const noexcept { return max_attempts_; }
  std::chrono::seconds window() const noexcept { return window_; }

 private:
  using Digest = std::array<std::uint8_t, 16>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };

  static Digest digest(const std::string& key);
  bool expired(Clock::time_point t, Clock::time_point now) const;
  void sweep(Clock::time_point now) KESTRUNE_REQUIRES(mutex_);

  std::uint32_t max_attempts_;
  std::chrono::seconds window_;
  // Guards the attempts of every key and the sweep mark: a check reads, prunes and records
  // a key's attempts as one step.
  mutable core::Mutex mutex_;
  std::unordered_map<Digest, std::vector<Clock::time_point>, DigestHash> attempts_ KESTRUNE_GUARDED_BY(mutex_);
  // The map is swept once it has grown to this size; afterwards the mark is twice what is left.
  std::size_t sweep_at_ KESTRUNE_GUARDED_BY(mutex_) = kFirstSweep;
  static constexpr std::size_t kFirstSweep = 1024;
};

}  // namespace kestrune::service
