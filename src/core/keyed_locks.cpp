#include "core/keyed_locks.hpp"

namespace kestrune::core {

KeyedLocks::Held KeyedLocks::hold(std::string key) {
  MutexLock lock(mutex_);
  while (held_.contains(key)) lock.wait(released_);
  held_.insert(key);
  return Held(*this, std::move(key));
}

std::size_t KeyedLocks::held_count() const {
  MutexLock lock(mutex_);
  return held_.size();
}

void KeyedLocks::release(const std::string& key) {
  {
    MutexLock lock(mutex_);
    held_.erase(key);
  }
  // Waiters of other keys wake too and wait again; holders are few and short.
  released_.notify_all();
}

}  // namespace kestrune::core
