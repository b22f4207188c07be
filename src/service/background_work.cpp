/*
 * Runs a scheduler loop and a memory-trim loop, each on its own thread, beside the webhook queue.
 * Both loops sleep in rest_until, which waits on one condition variable and answers false once
 * stopping_ is set; that answer is what ends them. Requests reach the trim loop only through the
 * activity_ counter. After stop() neither loop can be started again, since stopping_ is never
 * reset.
 */
#include "service/background_work.hpp"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/log.hpp"
#include "core/secrets.hpp"

namespace kestrune::service {

BackgroundWork::BackgroundWork(deliver::WebhookQueueLimits webhooks) : webhooks_(webhooks) {}

BackgroundWork::~BackgroundWork() { stop(); }

void BackgroundWork::start_scheduler(std::chrono::seconds first_wait, std::function<void()> tick,
                                     std::function<std::chrono::seconds()> pause) {
  core::MutexLock lock(mutex_);
  if (stopping_ || scheduler_.joinable()) return;
  // The callbacks move into the thread's own closure, because the loop takes them by reference and
  // outlives this call.
  scheduler_ = std::thread([this, first_wait, tick = std::move(tick), pause = std::move(pause)] {
    scheduler_loop(first_wait, tick, pause);
  });
}

void BackgroundWork::start_memory_trim(std::chrono::milliseconds pause, std::chrono::milliseconds busy_every,
                                       std::function<void()> trim) {
  core::MutexLock lock(mutex_);
  if (stopping_ || trimmer_.joinable()) return;
  trimmer_ = std::thread([this, pause, busy_every, trim = std::move(trim)] { trim_loop(pause, busy_every, trim); });
}

void BackgroundWork::stop() noexcept {
  // The threads are moved out under the lock but joined without it: a loop needs mutex_ to see
  // stopping_, so joining while holding it would deadlock. A later stop() finds nothing left to
  // join.
  std::thread scheduler;
  std::thread trimmer;
  {
    core::MutexLock lock(mutex_);
    stopping_ = true;
    scheduler = std::move(scheduler_);
    trimmer = std::move(trimmer_);
  }
  stopping_cv_.notify_all();
  if (scheduler.joinable()) scheduler.join();
  if (trimmer.joinable()) trimmer.join();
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
      core::log_target(core::kSchedulerLog)->warn("scheduler: tick failed: {}", e.what());
    }
    // The wait is asked for anew after each tick and counted from the tick's end, so long ticks
    // never overlap.
    if (!rest(pause())) return;
  }
}

void BackgroundWork::trim_loop(std::chrono::milliseconds pause, std::chrono::milliseconds busy_every,
                               const std::function<void()>& trim) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t seen = activity_.load(std::memory_order_relaxed);
  bool trimmed = true;  // nothing to give back before the first request
  auto last_trim = Clock::now();
  const auto run = [&] {
    trim();
    trimmed = true;
    last_trim = Clock::now();
  };
  // With a pause of 10 s and busy_every of 60 s, three requests in the first 10 s move the count
  // from 0 to 3 and only mark memory as untrimmed. If the next look still finds 3, it trims; the
  // one after does nothing.
  while (rest_until(Clock::now() + pause)) {
    const std::uint64_t now = activity_.load(std::memory_order_relaxed);
    if (now == seen) {
      if (!trimmed) run();
    } else {
      seen = now;
      trimmed = false;
      if (Clock::now() - last_trim >= busy_every) run();
    }
    // The release pairs with the acquire in trim_checks(), so whoever sees the new count also sees
    // what the trim wrote.
    trim_checks_.fetch_add(1, std::memory_order_release);
  }
}

bool BackgroundWork::rest(std::chrono::seconds wait) {
  // Some 30 years: a stored interval of any length, without overflowing the clock.
  return rest_until(std::chrono::steady_clock::now() + std::min(wait, std::chrono::seconds(1'000'000'000)));
}

bool BackgroundWork::rest_until(std::chrono::steady_clock::time_point deadline) {
  core::MutexLock lock(mutex_);
  // A wake-up without a stop goes round and waits for the same deadline again.
  while (!stopping_) {
    if (!lock.wait_until(stopping_cv_, deadline)) break;
  }
  return !stopping_;
}

void release_free_memory(std::chrono::milliseconds idle) noexcept {
  core::release_idle_password_memory(idle);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kestrune::service
