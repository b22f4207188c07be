// A mutex that clang's thread-safety analysis (-Wthread-safety) can follow: members marked
// KESTRUNE_GUARDED_BY(m) may only be touched while `m` is held, and functions marked
// KESTRUNE_REQUIRES(m) only called so. Other compilers see plain std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KESTRUNE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTRUNE_THREAD_ANNOTATION(x)
#endif

#define KESTRUNE_CAPABILITY(name) KESTRUNE_THREAD_ANNOTATION(capability(name))
#define KESTRUNE_SCOPED_CAPABILITY KESTRUNE_THREAD_ANNOTATION(scoped_lockable)
#define KESTRUNE_GUARDED_BY(m) KESTRUNE_THREAD_ANNOTATION(guarded_by(m))
#define KESTRUNE_PT_GUARDED_BY(m) KESTRUNE_THREAD_ANNOTATION(pt_guarded_by(m))
#define KESTRUNE_REQUIRES(...) KESTRUNE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KESTRUNE_EXCLUDES(...) KESTRUNE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KESTRUNE_ACQUIRE(...) KESTRUNE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KESTRUNE_RELEASE(...) KESTRUNE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KESTRUNE_TRY_ACQUIRE(...) KESTRUNE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

namespace kestrune::core {

class KESTRUNE_CAPABILITY("mutex") Mutex {
 public:
  void lock() KESTRUNE_ACQUIRE() { mutex_.lock(); }
  void unlock() KESTRUNE_RELEASE() { mutex_.unlock(); }
  bool try_lock() KESTRUNE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. The waits release it while they block and hold it again when
// they return; write them as loops over the condition (`while (!ready_) lock.wait(cv);`) so
// that the analysis sees every guarded read under the lock.
class KESTRUNE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KESTRUNE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() KESTRUNE_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // False when `deadline` passed.
  template <class TimePoint>
  bool wait_until(std::condition_variable& cv, const TimePoint& deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kestrune::core
