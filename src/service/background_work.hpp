// The work that runs outside any request, with one owner: the webhook deliveries, the
// scheduler loop, the memory given back when requests pause, the locks that runs and sends of
// one thing take in turn. The application state holds one; stopping it ends every thread it started.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/keyed_locks.hpp"
#include "core/mutex.hpp"
#include "deliver/webhook_queue.hpp"

namespace kestrune::service {

class BackgroundWork {
 public:
  explicit BackgroundWork(deliver::WebhookQueueLimits webhooks = {});
  // stop()
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Where events go once their transaction has committed (service/document_events.hpp).
  deliver::WebhookQueue& webhooks() noexcept { return webhooks_; }
  // Sends of one document to the Peppol access point take turns.
  core::KeyedLocks& peppol_sends() noexcept { return peppol_sends_; }
  // Runs of one connector take turns.
  core::KeyedLocks& connector_runs() noexcept { return connector_runs_; }

  // Starts the scheduler loop on a thread of its own: after `first_wait` it runs `tick`, then
  // waits what `pause` answers, and again, until stop(). A second call does nothing.
  void start_scheduler(std::chrono::seconds first_wait, std::function<void()> tick,
                       std::function<std::chrono::seconds()> pause) KESTRUNE_EXCLUDES(mutex_);

  // Counts a request: the memory trim waits for a pause in them.
  void note_activity() noexcept { activity_.fetch_add(1, std::memory_order_relaxed); }
  // Starts the memory trim on a thread of its own: once a whole `pause` has passed without a
  // request after some came, it runs `trim` (release_free_memory in the server), once per
  // pause; while requests keep coming, every `busy_every`. A second call does nothing.
  void start_memory_trim(std::chrono::milliseconds pause, std::chrono::milliseconds busy_every,
                         std::function<void()> trim) KESTRUNE_EXCLUDES(mutex_);

  // The pauses the memory trim has looked at so far, each counted once its trim, if any, has
  // run: tests wait on it instead of on the time.
  std::uint64_t trim_checks() const noexcept { return trim_checks_.load(std::memory_order_acquire); }

  // Waits until no webhook event is waiting or being delivered.
  void wait_idle() const { webhooks_.wait_idle(); }

  // Ends the scheduler (a tick under way runs to its end) and the memory trim, then the webhook
  // deliveries (deliver::WebhookQueue::stop), joining every thread.
  void stop() noexcept KESTRUNE_EXCLUDES(mutex_);

 private:
  void scheduler_loop(std::chrono::seconds first_wait, const std::function<void()>& tick,
                      const std::function<std::chrono::seconds()>& pause) KESTRUNE_EXCLUDES(mutex_);
  void trim_loop(std::chrono::milliseconds pause, std::chrono::milliseconds busy_every,
                 const std::function<void()>& trim) KESTRUNE_EXCLUDES(mutex_);
  // Waits `wait`; false when stop() came meanwhile.
  bool rest(std::chrono::seconds wait) KESTRUNE_EXCLUDES(mutex_);
  bool rest_until(std::chrono::steady_clock::time_point deadline) KESTRUNE_EXCLUDES(mutex_);

  deliver::WebhookQueue webhooks_;
  core::KeyedLocks peppol_sends_;
  core::KeyedLocks connector_runs_;

  core::Mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ KESTRUNE_GUARDED_BY(mutex_) = false;
  std::thread scheduler_ KESTRUNE_GUARDED_BY(mutex_);
  std::thread trimmer_ KESTRUNE_GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> activity_{0};
  std::atomic<std::uint64_t> trim_checks_{0};
};

// Hands the allocator's free pages back to the system (glibc keeps what its arenas once held,
// so a process that once built large answers would otherwise stay at its peak), and the
// Argon2 blocks that no hash has used for `idle`.
void release_free_memory(std::chrono::milliseconds idle) noexcept;

}  // namespace kestrune::service
