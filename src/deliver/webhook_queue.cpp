/*
 * Hands signed webhook events from posting threads to a fixed set of workers through a
 * byte-bounded queue. A post takes a ticket, waits for its turn and for room, then wakes a worker,
 * which delivers outside the lock and records the outcome. One mutex guards the queue, the
 * counters and the stop flag; a second one serialises stopping. Once set, the stop flag stays set
 * and ends every kind of wait.
 */
#include "deliver/webhook_queue.hpp"

#include "core/log.hpp"
#include "deliver/http_client.hpp"

namespace kestrune::deliver {

WebhookQueue::WebhookQueue(WebhookQueueLimits limits) : limits_(limits) {
  workers_.reserve(limits_.workers);
  try {
    for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable ends the process, so the workers already started are joined here.
    stop();
    throw;
  }
}

WebhookQueue::~WebhookQueue() { stop(); }

bool WebhookQueue::post(WebhookPost post) noexcept {
  try {
    {
      core::MutexLock lock(mutex_);
      const std::uint64_t ticket = next_ticket_++;
      const std::size_t size = post.body.size();
      if (must_wait(ticket, size)) {
        ++posts_waiting_;
        posts_waiting_cv_.notify_all();
        while (must_wait(ticket, size)) lock.wait(room_);
        --posts_waiting_;
      }
      // Stopping also ends the wait above, so this check tells a post that got its turn from one
      // that was released by the stop.
      if (stopping_) {
        drop(post, "the server stops");
        return false;
      }
      ++turn_;
      waiting_bytes_ += size;
      waiting_.push_back(std::move(post));
    }
    // The next post in line may fit beside this one.
    room_.notify_all();
    work_ready_.notify_one();
    return true;
  } catch (const std::exception&) {
    return false;  // out of memory: the event is lost like a dropped one
  }
}

bool WebhookQueue::must_wait(std::uint64_t ticket, std::size_t size) const {
  if (stopping_) return false;
  // With a bound of 64 MiB and 60 MiB waiting, a 10 MiB body waits; with nothing waiting, even a
  // 100 MiB body goes in. The ticket test keeps a small later body from overtaking a large earlier
  // one.
  return ticket != turn_ || (waiting_bytes_ > 0 && waiting_bytes_ + size > limits_.capacity_bytes);
}

void WebhookQueue::wait_idle() const {
  core::MutexLock lock(mutex_);
  while (!waiting_.empty() || running_ > 0) lock.wait(idle_);
}

bool WebhookQueue::wait_for_waiting_posts(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  core::MutexLock lock(mutex_);
  while (posts_waiting_ < count) {
    // The count is read once more at the deadline, so a post that began waiting just then still
    // counts.
    if (!lock.wait_until(posts_waiting_cv_, deadline)) return posts_waiting_ >= count;
  }
  return true;
}

void WebhookQueue::stop() noexcept {
  // Held until the joins are done, so a second concurrent caller returns only after the workers
  // have ended, and then finds none to join. `mutex_` is released before joining because the
  // workers need it to finish.
  core::MutexLock once(stop_mutex_);
  {
    core::MutexLock lock(mutex_);
    stopping_ = true;
    for (const WebhookPost& post : waiting_) drop(post, "the server stops");
    waiting_.clear();
    waiting_bytes_ = 0;
  }
  work_ready_.notify_all();
  room_.notify_all();
  stopping_cv_.notify_all();
  idle_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

WebhookTally WebhookQueue::tally() const {
  core::MutexLock lock(mutex_);
  return tally_;
}

void WebhookQueue::work() {
  while (true) {
    WebhookPost post;
    {
      core::MutexLock lock(mutex_);
      while (waiting_.empty() && !stopping_) lock.wait(work_ready_);
      if (stopping_) return;
      post = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_bytes_ -= post.body.size();
      // Raised under the same lock that removes the event, so wait_idle cannot see it as neither
      // waiting nor running.
      ++running_;
    }
    // Waking a single post could pick one whose turn has not come; it would sleep again and the
    // one in turn would not hear of the room.
    room_.notify_all();
    bool delivered = false;
    bool given_up = false;
    try {
      delivered = deliver_webhook_attempts(post.url, post.body, post.signature, limits_.timing,
                                           [&](std::chrono::milliseconds wait) {
                                             // Remembers why delivery ended, so that a stop is
                                             // tallied as dropped and exhausted attempts as
                                             // failed.
                                             given_up = !pause(wait);
                                             return !given_up;
                                           });
    } catch (const std::exception&) {
      // A request that could not even be made counts as a failed delivery.
    }
    core::MutexLock lock(mutex_);
    --running_;
    if (delivered) {
      ++tally_.delivered;
    } else if (given_up) {
      drop(post, "the server stops");
    } else {
      ++tally_.failed;
      core::log_target(core::kWebhookLog)
          ->warn("webhook delivery to {} failed after retries", redact_url_for_log(post.url));
    }
    if (waiting_.empty() && running_ == 0) idle_.notify_all();
  }
}

bool WebhookQueue::pause(std::chrono::milliseconds wait) {
  // One fixed deadline keeps early wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  core::MutexLock lock(mutex_);
  while (!stopping_) {
    if (!lock.wait_until(stopping_cv_, deadline)) break;
  }
  return !stopping_;
}

void WebhookQueue::drop(const WebhookPost& post, const char* why) {
  ++tally_.dropped;
  core::log_target(core::kWebhookLog)->warn("webhook event to {} dropped: {}", redact_url_for_log(post.url), why);
}

}  // namespace kestrune::deliver
