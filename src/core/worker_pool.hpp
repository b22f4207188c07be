// A fixed set of threads that run posted jobs in the order they were posted. A job goes to
// the worker that went idle last: with a few requests at a time the same workers run them
// all, on caches and stacks still warm from the job before, where a pool that wakes its idle
// threads in turn would hand every job to the thread that has been idle longest.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/mutex.hpp"

namespace kestrune::core {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // As join().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` (callable once, may be move-only) for a worker. One posted after join() never
  // runs: it ends with the pool. A job must not throw: nothing catches on a worker, so an
  // exception that leaves a job ends the process (std::terminate).
  template <class Job>
  void post(Job&& job) {
    push(std::make_unique<Held<std::decay_t<Job>>>(std::forward<Job>(job)));
  }
  // Runs what is queued, also what those jobs post, then ends the threads.
  void join() KESTRUNE_EXCLUDES(mutex_);
  // How many workers wait for a job now; lets a test see the pool at rest.
  std::size_t idle_workers() KESTRUNE_EXCLUDES(mutex_);

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <class Job>
  struct Held final : Task {
    explicit Held(Job j) : job(std::move(j)) {}
    void run() override { job(); }
    Job job;
  };
  // A worker's wake-up. The pool owns them, so that one may be notified after the lock is
  // let go: a worker woken while the lock is still held would only wake to wait for it.
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void push(std::unique_ptr<Task> task) KESTRUNE_EXCLUDES(mutex_);
  void work(Idle& me) KESTRUNE_EXCLUDES(mutex_);

  Mutex mutex_;
  std::deque<std::unique_ptr<Task>> jobs_ KESTRUNE_GUARDED_BY(mutex_);
  std::vector<Idle*> idle_ KESTRUNE_GUARDED_BY(mutex_);  // the last one went idle last
  bool stopping_ KESTRUNE_GUARDED_BY(mutex_) = false;
  std::unique_ptr<Idle[]> slots_;  // one a worker, for the pool's lifetime
  std::vector<std::thread> threads_;
  std::once_flag joined_;
};

}  // namespace kestrune::core
