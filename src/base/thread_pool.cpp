#include "base/thread_pool.h"

#include <system_error>
#include <thread>

namespace tessary {

ThreadPool::ThreadPool(unsigned keep, std::chrono::milliseconds idle_limit) : keep_(keep), idle_limit_(idle_limit) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  jobs_cv_.notify_all();
  done_cv_.wait(lock, [this] { return live_ == 0; });
}

std::size_t ThreadPool::workers() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ThreadPool::start_worker() {
  try {
    std::thread([this] { work(); }).detach();
    ++live_;
  } catch (const std::system_error&) {
    // No thread to be had now: the job waits in the queue for the next free worker.
  }
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  // Every queued job has a worker of its own: an idle one, or a new one.
  if (jobs_.size() <= idle_) {
    jobs_cv_.notify_one();
  } else {
    start_worker();
  }
}

void ThreadPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken = jobs_cv_.wait_for(lock, idle_limit_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken && live_ > keep_) break;
    }
    if (jobs_.empty()) break;  // stopping and drained, or idle too long
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --live_;
  done_cv_.notify_all();
  // The last touch of this pool: the destructor may go on once the lock is released.
}

}  // namespace tessary
