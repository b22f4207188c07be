/*
 * Jobs pass through one locked queue, while idle workers wait on a stack of their own wake-up
 * slots. A push queues the job and wakes the top slot, if there is one; a busy worker looks at the
 * queue again after each job.
 */
#include "core/worker_pool.hpp"

#include <algorithm>

namespace kestrune::core {

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned count = std::max(1u, threads);
  slots_ = std::make_unique<Idle[]>(count);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(slots_[i]); });
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::join() {
  std::call_once(joined_, [this] {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      for (Idle* idle : idle_) {
        idle->woken = true;
        idle->cv.notify_one();
      }
      idle_.clear();
    }
    // Joined after the lock is released, since workers need it to drain the queue.
    for (auto& t : threads_) t.join();
  });
}

std::size_t WorkerPool::idle_workers() {
  MutexLock lock(mutex_);
  return idle_.size();
}

void WorkerPool::push(std::unique_ptr<Task> task) {
  Idle* idle = nullptr;
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(task));
    if (idle_.empty()) return;
    idle = idle_.back();
    idle_.pop_back();
    idle->woken = true;
  }
  idle->cv.notify_one();
}

void WorkerPool::work(Idle& me) {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      MutexLock lock(mutex_);
      // Checked again after each wake-up: a busy worker may have taken the job first, and this one
      // then goes back on the stack.
      while (jobs_.empty() && !stopping_) {
        me.woken = false;
        idle_.push_back(&me);
        while (!me.woken) lock.wait(me.cv);
      }
      if (jobs_.empty()) return;
      task = std::move(jobs_.front());
      jobs_.pop_front();
    }
    task->run();
  }
}

}  // namespace kestrune::core
