/*
 * Hands a single write turn from thread to thread in order of arrival. A thread that finds the
 * turn free takes it at once; otherwise it queues a pointer to its own Waiter and sleeps until a
 * flag there says that it holds the turn or that a holder has finished its work. The flags change
 * under the mutex, so a sleeper trusts them and not the wake-up itself.
 */
#include "storage/commit_queue.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/api_error.hpp"
#include "storage/log.hpp"

namespace kestrune::storage {

CommitQueue::Entered CommitQueue::enter(Turn turn, CarriedWrite* carried, const std::function<void()>& in_line) {
  const auto me = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  Waiter waiter{turn, me, carried, nullptr};
  {
    core::MutexLock lock(mutex_);
    if (taken_ && holder_ == me) {
      constexpr const char* kNested = "a write was opened inside a write of the same thread";
      storage_log()->error(kNested);
      throw std::logic_error(kNested);
    }
    // A turn handed over stays taken throughout, so a newcomer cannot slip in between the old
    // holder and the next.
    if (!taken_ && waiting_.empty()) {
      taken_ = true;
      holder_ = me;
      held_since_ = Clock::now();
      waiter.granted = true;
    } else {
      waiter.granted_cv = own_wake();
      waiting_.push_back(&waiter);
    }
    if (!in_line) return wait_turn(lock, waiter, deadline);
  }
  // Outside the queue's lock, as the pool takes its locks one at a time.
  in_line();
  // The grant may have come while the lock was let go; wait_turn() reads the flags before it
  // sleeps, so that wake-up is not missed. Time spent in `in_line` counts towards the deadline.
  core::MutexLock lock(mutex_);
  return wait_turn(lock, waiter, deadline);
}

// `waiter` lives on the caller's stack, so its pointer must be out of both lists before this ends:
// hand_over() or finish() removes it, or the timeout below does.
CommitQueue::Entered CommitQueue::wait_turn(core::MutexLock& lock, Waiter& waiter,
                                            std::chrono::steady_clock::time_point deadline) {
  while (!waiter.granted && !waiter.finished) {
    // A holder is using the carried work now, so giving up here would pull it away mid-run.
    if (waiter.taken) {
      lock.wait(*waiter.granted_cv);
    } else if (!lock.wait_until(*waiter.granted_cv, deadline) && !waiter.granted && !waiter.taken) {
      // Reached only when neither flag was set: a grant that lands just as time runs out is kept,
      // since throwing then would leave the turn with a thread that never gives it back.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &waiter));
      throw core::ApiError::storage("timed out waiting for the turn to write");
    }
  }
  return waiter.finished ? Entered::carried : Entered::holding;
}

CommitQueue::Wake CommitQueue::own_wake() {
  thread_local const Wake wake = std::make_shared<std::condition_variable>();
  return wake;
}

void CommitQueue::finish(const std::vector<CarriedWrite*>& carried) noexcept {
  std::vector<Wake> wakes;
  try {
    wakes.reserve(carried.size());
  } catch (const std::bad_alloc&) {
    // Without room for them, each is woken under the lock.
  }
  {
    core::MutexLock lock(mutex_);
    for (CarriedWrite* c : carried) {
      const auto it =
          std::find_if(carried_out_.begin(), carried_out_.end(), [&](Waiter* w) { return w->carried == c; });
      if (it == carried_out_.end()) continue;
      Waiter* waiter = *it;
      carried_out_.erase(it);
      waiter->finished = true;
      // After a failed reserve both numbers are 0, so push_back, which could throw in this
      // noexcept function, is not reached.
      if (wakes.size() < wakes.capacity()) {
        wakes.push_back(waiter->granted_cv);
      } else {
        waiter->granted_cv->notify_one();
      }
    }
  }
  for (const Wake& wake : wakes) wake->notify_one();
}

void CommitQueue::leave() noexcept {
  Clock::duration held{};
  Wake wake;
  {
    core::MutexLock lock(mutex_);
    expect_held_locked();
    if (waiting_.empty()) {
      held = Clock::now() - held_since_;
      taken_ = false;
      holder_ = {};
    } else {
      held = hand_over(wake);
    }
  }
  if (wake) wake->notify_one();
  note_hold(held);
}

CommitQueue::Clock::duration CommitQueue::hand_over(Wake& wake) {
  const auto now = Clock::now();
  const auto held = now - held_since_;
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  taken_ = true;
  holder_ = next->thread;
  // The same instant ends one hold and starts the next, so the new holder's time to wake counts as
  // its own: handed over at 100 ms, awake at 103 and done at 110 makes a hold of 10 ms.
  held_since_ = now;
  next->granted = true;
  wake = next->granted_cv;
  return held;
}

void CommitQueue::note_hold(Clock::duration held) const noexcept {
  if (held <= slow_hold_) return;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // The cast drops fractions: a hold of 250.7 ms against a threshold of 250 is logged as 250.
  storage_log()->warn("slow hold: the write turn was held for {} ms (threshold {} ms)",
                      duration_cast<milliseconds>(held).count(), slow_hold_.count());
}

std::size_t CommitQueue::waiting() const {
  core::MutexLock lock(mutex_);
  // Writers whose work was taken have left this line and are not counted, though they still sleep.
  return waiting_.size();
}

bool CommitQueue::held_here() const {
  core::MutexLock lock(mutex_);
  return taken_ && holder_ == std::this_thread::get_id();
}

std::shared_ptr<CommitGroup> CommitQueue::group() const {
  core::MutexLock lock(mutex_);
  expect_held_locked();
  return group_;
}

void CommitQueue::set_group(std::shared_ptr<CommitGroup> group) {
  core::MutexLock lock(mutex_);
  expect_held_locked();
  group_ = std::move(group);
}

}  // namespace kestrune::storage
