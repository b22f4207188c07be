// LoginThrottle: at most `max_attempts` login attempts per key within a sliding window of
// `window_secs`, counted on the monotonic clock. One instance is shared by every request;
// its map is guarded by its own lock, held only inside check() and reset().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrune::service {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  LoginThrottle(std::uint32_t max_attempts, std::uint64_t window_secs)
      : max_attempts_(max_attempts), window_(std::chrono::seconds(window_secs)) {}

  // Whether an attempt under `key` is allowed now; an allowed attempt is recorded, a refused
  // one is not. Attempts `window_secs` old or older no longer count.
  bool check(const std::string& key) { return check(key, Clock::now()); }
  bool check(const std::string& key, Clock::time_point now);

  // Forgets every attempt of `key`; an unknown key is ignored.
  void reset(const std::string& key);

  std::uint32_t max_attempts() const noexcept { return max_attempts_; }
  std::chrono::seconds window() const noexcept { return window_; }

 private:
  std::uint32_t max_attempts_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> attempts_;
};

}  // namespace kestrune::service
