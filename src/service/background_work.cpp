#include "service/background_work.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace kestrune::service {

BackgroundWork::BackgroundWork(std::shared_ptr<const core::Clock> clock, deliver::WebhookQueueLimits webhooks)
    : clock_(std::move(clock)), webhooks_(webhooks) {}

BackgroundWork::~BackgroundWork() { stop(); }

void BackgroundWork::start_scheduler(std::chrono::seconds first_wait, std::function<void()> tick,
                                     std::function<std::chrono::seconds()> pause) {
  core::MutexLock lock(mutex_);
  if (stopping_ || scheduler_.joinable()) return;
  scheduler_ = std::thread([this, first_wait, tick = std::move(tick), pause = std::move(pause)] {
    scheduler_loop(first_wait, tick, pause);
  });
}

void BackgroundWork::stop() noexcept {
  std::thread scheduler;
  {
    core::MutexLock lock(mutex_);
    stopping_ = true;
    scheduler = std::move(scheduler_);
  }
  stopping_cv_.notify_all();
  if (scheduler.joinable()) scheduler.join();
  // After the scheduler: a tick may still have raised events.
  webhooks_.stop();
}

void BackgroundWork::scheduler_loop(std::chrono::seconds first_wait, const std::function<void()>& tick,
                                    const std::function<std::chrono::seconds()>& pause) {
  if (!rest(first_wait)) return;
  while (true) {
    try {
      tick();
    } catch (const std::exception& e) {
      spdlog::warn("scheduler: tick failed: {}", e.what());
    }
    if (!rest(pause())) return;
  }
}

bool BackgroundWork::rest(std::chrono::seconds wait) {
  // Some 30 years: a stored interval of any length, without overflowing the clock.
  const auto deadline = std::chrono::steady_clock::now() + std::min(wait, std::chrono::seconds(1'000'000'000));
  core::MutexLock lock(mutex_);
  while (!stopping_) {
    if (!lock.wait_until(stopping_cv_, deadline)) break;
  }
  return !stopping_;
}

}  // namespace kestrune::service
