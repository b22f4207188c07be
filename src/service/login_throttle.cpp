#include "service/login_throttle.hpp"

namespace kestrune::service {

bool LoginThrottle::check(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& list = attempts_[key];
  // An instant after `now` (another thread's, recorded a moment later) has age zero.
  auto expired = [&](Clock::time_point t) { return t < now && now - t >= window_; };
  std::erase_if(list, expired);
  if (list.size() >= max_attempts_) return false;
  list.push_back(now);
  return true;
}

void LoginThrottle::reset(const std::string& key) {
  std::lock_guard lock(mutex_);
  attempts_.erase(key);
}

}  // namespace kestrune::service
