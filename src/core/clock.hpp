// The clock of the application: the current time and today's calendar date. Services take it
// instead of reading the system clock, so the date a rule sees can be set in tests.
#pragma once

#include <chrono>

#include "core/mutex.hpp"
#include "core/time.hpp"

namespace kestrune::core {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
  // Today's calendar date in the server's local time zone.
  virtual std::chrono::year_month_day today() const = 0;
};

// The system clock and the local time zone.
class SystemClock final : public Clock {
 public:
  SysTime now() const override { return std::chrono::system_clock::now(); }
  std::chrono::year_month_day today() const override { return today_local(); }
};

// A clock that stands still until it is set: for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(SysTime now, std::chrono::year_month_day today) : now_(now), today_(today) {}
  explicit FixedClock(std::chrono::year_month_day today) : now_(std::chrono::sys_days(today)), today_(today) {}
  SysTime now() const override KESTRUNE_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return now_;
  }
  std::chrono::year_month_day today() const override KESTRUNE_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return today_;
  }
  void set(SysTime now, std::chrono::year_month_day today) KESTRUNE_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    now_ = now;
    today_ = today;
  }
  void set_today(std::chrono::year_month_day today) KESTRUNE_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    today_ = today;
    now_ = std::chrono::sys_days(today);
  }

 private:
  // A test sets the time while server threads read it; the pair is read and set together.
  mutable Mutex mutex_;
  SysTime now_ KESTRUNE_GUARDED_BY(mutex_);
  std::chrono::year_month_day today_ KESTRUNE_GUARDED_BY(mutex_);
};

// The clock of the running process.
const Clock& system_clock();

}  // namespace kestrune::core
