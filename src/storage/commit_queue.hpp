// The write turn of one pool (rule 3 of pool.hpp). The writers of the process wait for it in
// line, each on a condition of its own (nobody overtakes, no wake-up of all for one turn), so
// that none of them sleeps in SQLite's busy handler while another holds the write lock; the
// busy timeout is left for other processes.
//
// - The holder may pass the turn on to the next writer that joins commit groups (pass_on()),
//   so that a commit group goes from one writer to the next without anyone else between; a
//   checkpoint in the line ends the group before it.
// - A writer may bring its work along (CarriedWrite, defined by the pool): the holder then
//   takes it from the line (take()) and runs it on its own thread, in its turn (rule 8 of
//   pool.hpp), instead of waking that writer to run it. The writer sleeps until the holder's
//   side says the work is over (finish(), for all of a group at once); its deadline no longer
//   counts once its work was taken.
// - The open commit group is kept here, set and taken only by the holder of the turn.
// - A hold of the turn longer than the slow threshold (from the turn's coming to its going, a
//   group's commit and the work run for others included) is logged at warn when it ends.
// - The queue knows its holder's thread, and with it what the functions that need the turn
//   assert (expect_held()).
//
// Every field is under the queue's mutex.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/mutex.hpp"

namespace kestrune::storage {

struct CommitGroup;
struct CarriedWrite;

class CommitQueue {
 public:
  // Who waits for the turn: a writer (joins commit groups) or the pool's checkpoint.
  enum class Turn { writer, checkpoint };

  CommitQueue(std::chrono::milliseconds deadline, std::chrono::milliseconds slow_hold)
      : deadline_(deadline), slow_hold_(slow_hold) {}
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // How enter() returned: holding the turn, or with the carried work done by a holder.
  enum class Entered { holding, carried };

  // Returns holding the turn, after everyone who asked before had theirs; or, when `carried`
  // is given, possibly with that work taken and finished by a holder meanwhile. `in_line`, when
  // given, runs once the caller is in the line (or holds the turn), before it waits, with the
  // queue's lock let go: whoever asks after that comes after it. Throws ApiError::storage once
  // it has waited past the deadline (its place in the line is gone), and std::logic_error,
  // logged at error, at once when the thread holds the turn already: it would wait for itself.
  Entered enter(Turn turn = Turn::writer, CarriedWrite* carried = nullptr, const std::function<void()>& in_line = {})
      KESTRUNE_EXCLUDES(mutex_);
  // Gives the turn to the first one waiting. REQUIRES: holds the write turn.
  void leave() noexcept KESTRUNE_EXCLUDES(mutex_);
  // Gives the turn to the first one waiting when that is a writer and `wanted` (called under
  // the queue's lock, so that nobody arrives or leaves between the look and the hand-over)
  // says yes; false, the turn still held, otherwise. REQUIRES: holds the write turn.
  template <class Wanted>
  bool pass_on(Wanted wanted) noexcept KESTRUNE_EXCLUDES(mutex_) {
    Clock::duration held{};
    Wake wake;
    {
      core::MutexLock lock(mutex_);
      expect_held_locked();
      if (waiting_.empty() || waiting_.front()->turn != Turn::writer || !wanted()) return false;
      held = hand_over(wake);
    }
    wake->notify_one();
    note_hold(held);
    return true;
  }
  // The work of the first one waiting, taken from the line, when that is a writer that
  // brought work and `wanted` (as for pass_on) says yes; null, nothing changed, otherwise.
  // The holder keeps the turn, runs the work and must finish() it. REQUIRES: holds the write
  // turn.
  template <class Wanted>
  CarriedWrite* take(Wanted wanted) noexcept KESTRUNE_EXCLUDES(mutex_) {
    core::MutexLock lock(mutex_);
    expect_held_locked();
    if (waiting_.empty() || waiting_.front()->carried == nullptr || !wanted()) return nullptr;
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->taken = true;
    carried_out_.push_back(next);
    return next->carried;
  }
  // Ends the waits of the writers whose work `carried` holds: their enter() returns
  // Entered::carried.
  void finish(const std::vector<CarriedWrite*>& carried) noexcept KESTRUNE_EXCLUDES(mutex_);

  std::size_t waiting() const KESTRUNE_EXCLUDES(mutex_);
  // True on the thread that holds the turn.
  bool held_here() const KESTRUNE_EXCLUDES(mutex_);
  // Stops the program when the calling thread does not hold the turn: the check of
  // "REQUIRES: holds the write turn", made in builds with assertions (debug and sanitizer
  // builds) and left out of the others.
  void expect_held() const KESTRUNE_EXCLUDES(mutex_) { assert(held_here()); }

  // The commit group open now, if any. REQUIRES: holds the write turn.
  std::shared_ptr<CommitGroup> group() const KESTRUNE_EXCLUDES(mutex_);
  void set_group(std::shared_ptr<CommitGroup> group) KESTRUNE_EXCLUDES(mutex_);

 private:
  // A waiting thread's condition, notified once the lock is let go (a writer woken while the
  // lock is still held would only wake to wait for it). It is the thread's own and shared, so
  // that it outlives a Waiter that has seen its flag and gone meanwhile; a late notify wakes a
  // later wait of that thread, which looks at its flags again.
  using Wake = std::shared_ptr<std::condition_variable>;
  static Wake own_wake();

  struct Waiter {
    Turn turn;
    std::thread::id thread;
    CarriedWrite* carried;  // the work it brought, if any
    Wake granted_cv;
    bool granted = false;
    bool taken = false;     // its work is with a holder
    bool finished = false;  // and over
  };

  using Clock = std::chrono::steady_clock;

  // Waits in the line until `waiter` holds the turn or its work is finished; throws once past
  // `deadline` unless its work was taken.
  Entered wait_turn(core::MutexLock& lock, Waiter& waiter, std::chrono::steady_clock::time_point deadline)
      KESTRUNE_REQUIRES(mutex_);
  // Gives the turn to the first one waiting; answers how long the one before held it, and
  // sets `wake` to what the caller notifies after letting the lock go.
  Clock::duration hand_over(Wake& wake) KESTRUNE_REQUIRES(mutex_);
  // expect_held() with the queue's lock held.
  void expect_held_locked() const noexcept KESTRUNE_REQUIRES(mutex_) {
    assert(taken_ && holder_ == std::this_thread::get_id());
  }
  // Logs a hold that lasted longer than the slow threshold.
  void note_hold(Clock::duration held) const noexcept;

  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds slow_hold_;
  mutable core::Mutex mutex_;
  bool taken_ KESTRUNE_GUARDED_BY(mutex_) = false;
  std::thread::id holder_ KESTRUNE_GUARDED_BY(mutex_);  // the thread holding the turn
  Clock::time_point held_since_ KESTRUNE_GUARDED_BY(mutex_);
  std::deque<Waiter*> waiting_ KESTRUNE_GUARDED_BY(mutex_);
  std::vector<Waiter*> carried_out_ KESTRUNE_GUARDED_BY(mutex_);  // their work taken, not yet finished
  std::shared_ptr<CommitGroup> group_ KESTRUNE_GUARDED_BY(mutex_);
};

}  // namespace kestrune::storage
