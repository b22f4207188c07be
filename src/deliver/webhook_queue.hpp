// The deliveries of webhook events: a fixed number of worker threads take them from a queue
// bounded by the bytes of the bodies it holds, so a burst of events neither starts a thread
// per event nor makes the request that raised one wait for its receiver. An event that finds
// the queue full waits for room, never dropped while the queue runs; what still waits when it
// stops is lost.
#pragma once

#include <chrono>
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
  // The bytes of the bodies that may wait beside the ones being delivered. A body larger than
  // the whole bound goes in once nothing else waits.
  std::size_t capacity_bytes = std::size_t(64) << 20;
  WebhookTiming timing;
};

// What became of the events posted so far.
struct WebhookTally {
  std::uint64_t delivered = 0;
  std::uint64_t failed = 0;   // every attempt failed
  std::uint64_t dropped = 0;  // not delivered before the stop
};

class WebhookQueue {
 public:
  // Starts the workers.
  explicit WebhookQueue(WebhookQueueLimits limits = {});
  // stop()
  ~WebhookQueue();
  WebhookQueue(const WebhookQueue&) = delete;
  WebhookQueue& operator=(const WebhookQueue&) = delete;

  // Queues `post`. When the bodies waiting leave no room for its body, it first waits until
  // deliveries have made room, behind the posts that came before it. Answers true once
  // queued, false when the queue stops first (the event is dropped). It may wait as long as
  // the receiver takes, so call it holding no lock, transaction or connection. When every
  // attempt of a delivery fails, one warning names the receiver (scheme, host, port and path
  // only); a dropped event gets one too.
  bool post(WebhookPost post) noexcept KESTRUNE_EXCLUDES(mutex_);
  // Waits until no event is waiting or being delivered.
  void wait_idle() const KESTRUNE_EXCLUDES(mutex_);
  // Waits until at least `count` posts wait for room; false when `timeout` passed first.
  bool wait_for_waiting_posts(std::size_t count, std::chrono::milliseconds timeout) const KESTRUNE_EXCLUDES(mutex_);
  // Lets an attempt under way finish within its time limit, starts no further attempt, drops
  // what still waits (posts waiting for room included), and joins every worker. Later posts
  // are dropped.
  void stop() noexcept KESTRUNE_EXCLUDES(mutex_, stop_mutex_);

  WebhookTally tally() const KESTRUNE_EXCLUDES(mutex_);

 private:
  void work() KESTRUNE_EXCLUDES(mutex_);
  // Whether the post holding `ticket`, with a body of `size` bytes, must wait: it is not its
  // turn yet, or the bodies waiting leave no room (one larger than the bound goes in alone).
  bool must_wait(std::uint64_t ticket, std::size_t size) const KESTRUNE_REQUIRES(mutex_);
  // Waits `wait` between attempts; false when the queue stops meanwhile.
  bool pause(std::chrono::milliseconds wait) KESTRUNE_EXCLUDES(mutex_);
  void drop(const WebhookPost& post, const char* why) KESTRUNE_REQUIRES(mutex_);

  const WebhookQueueLimits limits_;
  mutable core::Mutex mutex_;
  std::condition_variable work_ready_;   // an event waits, or the queue stops
  std::condition_variable stopping_cv_;  // the queue stops (ends the waits between attempts)
  std::condition_variable room_;         // bodies left the queue, a post's turn came, or it stops
  mutable std::condition_variable idle_;
  mutable std::condition_variable posts_waiting_cv_;
  std::deque<WebhookPost> waiting_ KESTRUNE_GUARDED_BY(mutex_);
  std::size_t waiting_bytes_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  // Posts go in in the order they came: each draws a ticket and waits for its turn.
  std::uint64_t next_ticket_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  std::uint64_t turn_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  std::size_t posts_waiting_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  std::size_t running_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  bool stopping_ KESTRUNE_GUARDED_BY(mutex_) = false;
  WebhookTally tally_ KESTRUNE_GUARDED_BY(mutex_);
  // Started by the constructor, joined by the first stop().
  core::Mutex stop_mutex_;
  std::vector<std::thread> workers_ KESTRUNE_GUARDED_BY(stop_mutex_);
};

}  // namespace kestrune::deliver
