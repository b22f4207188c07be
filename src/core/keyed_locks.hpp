// Locks by name, made on first use and forgotten when the last holder lets go, so that a
// long-running process does not collect one lock for every key it ever saw.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <set>
#include <string>

#include "core/mutex.hpp"

namespace kestrune::core {

class KeyedLocks {
 public:
  // Holds the lock of one key for its scope.
  class Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { locks_.release(key_); }

   private:
    friend class KeyedLocks;
    Held(KeyedLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    KeyedLocks& locks_;
    std::string key_;
  };

  // Waits until no one holds `key`, then holds it.
  [[nodiscard]] Held hold(std::string key) KESTRUNE_EXCLUDES(mutex_);
  // The keys held now.
  std::size_t held_count() const KESTRUNE_EXCLUDES(mutex_);

 private:
  void release(const std::string& key) KESTRUNE_EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::condition_variable released_;
  std::set<std::string, std::less<>> held_ KESTRUNE_GUARDED_BY(mutex_);
};

}  // namespace kestrune::core
