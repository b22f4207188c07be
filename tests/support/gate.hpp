// Answers that a fake receiver holds until the test lets them go: handlers call wait(), the
// test calls open(). A wait ends after 10 s whatever happens, so a failing test cannot hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrune::test {

class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kestrune::test
