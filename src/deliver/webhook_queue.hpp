// The deliveries of webhook events: a fixed number of worker threads take them from a
// bounded queue, so a burst of events neither starts a thread per event nor makes the request
// that raised one wait. An event that finds the queue full is dropped with a warning.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.hpp"
#include "deliver/webhook.hpp"

namespace kestrune::deliver {

// One signed event for one receiver.
struct WebhookPost {
  std::string url;
  std::string body;
  std::string signature;
};

struct WebhookQueueLimits {
  std::size_t workers = 4;
  // Events that may wait beside the ones being delivered.
  std::size_t capacity = 1000;
  WebhookTiming timing;
};

// What became of the events posted so far.
struct WebhookTally {
  std::uint64_t delivered = 0;
  std::uint64_t failed = 0;   // every attempt failed
  std::uint64_t dropped = 0;  // queue full, or not delivered before the stop
};

class WebhookQueue {
 public:
  // Starts the workers.
  explicit WebhookQueue(WebhookQueueLimits limits = {});
  // stop()
  ~WebhookQueue();
  WebhookQueue(const WebhookQueue&) = delete;
  WebhookQueue& operator=(const WebhookQueue&) = delete;

  // Queues `post` and returns at once; false when it was dropped (queue full or stopped).
  // When every attempt of a delivery fails, one warning names the receiver (scheme, host,
  // port and path only); a dropped event gets one too.
  bool post(WebhookPost post) noexcept KESTRUNE_EXCLUDES(mutex_);
  // Waits until no event is waiting or being delivered.
  void wait_idle() const KESTRUNE_EXCLUDES(mutex_);
  // Lets an attempt under way finish within its time limit, starts no further attempt, drops
  // what still waits, and joins every worker. Later posts are dropped.
  void stop() noexcept KESTRUNE_EXCLUDES(mutex_, stop_mutex_);

  WebhookTally tally() const KESTRUNE_EXCLUDES(mutex_);

 private:
  void work() KESTRUNE_EXCLUDES(mutex_);
  // Waits `wait` between attempts; false when the queue stops meanwhile.
  bool pause(std::chrono::milliseconds wait) KESTRUNE_EXCLUDES(mutex_);
  void drop(const WebhookPost& post, const char* why) KESTRUNE_REQUIRES(mutex_);

  const WebhookQueueLimits limits_;
  mutable core::Mutex mutex_;
  std::condition_variable work_ready_;   // an event waits, or the queue stops
  std::condition_variable stopping_cv_;  // the queue stops (ends the waits between attempts)
  mutable std::condition_variable idle_;
  std::deque<WebhookPost> waiting_ KESTRUNE_GUARDED_BY(mutex_);
  std::size_t running_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  bool stopping_ KESTRUNE_GUARDED_BY(mutex_) = false;
  WebhookTally tally_ KESTRUNE_GUARDED_BY(mutex_);
  // Started by the constructor, joined by the first stop().
  core::Mutex stop_mutex_;
  std::vector<std::thread> workers_ KESTRUNE_GUARDED_BY(stop_mutex_);
};

}  // namespace kestrune::deliver
