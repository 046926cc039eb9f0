// Worker threads taking jobs from one queue, as many as there are jobs under way. Commands
// run here so the window's thread never waits for them, and a job that waits (for the
// network, for a program) never keeps another job from starting: a job that finds no idle
// worker gets a new one. A worker left idle for a while ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tessary {

class ThreadPool {
 public:
  // `keep` workers stay when idle; the others end after `idle_limit` without a job.
  explicit ThreadPool(unsigned keep, std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  // Lets queued and running jobs finish, then returns once every worker has ended.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

  // Workers alive now (idle ones included). For tests and benchmarks.
  std::size_t workers() const;

 private:
  void work();
  void start_worker();  // mu_ held

  const unsigned keep_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mu_;
  std::condition_variable jobs_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t live_ = 0;  // workers started and not yet ended
  std::size_t idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
};

}  // namespace tessary
