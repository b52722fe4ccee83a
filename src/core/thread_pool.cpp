#include "core/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sonobrix {

struct ThreadPool::State {
  std::mutex job_mutex;  // held for a whole job
  std::mutex mutex;      // guards the fields below
  std::condition_variable wake, done;
  const std::function<void(int)>* body = nullptr;
  std::uint64_t job = 0;  // number of the present job
  int workers = 0;        // slots of the present job
  int pending = 0;        // pool threads of the present job still working
  int threads = 0;        // pool threads started

  void serve(int slot) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return job != seen; });
      seen = job;
      if (slot >= workers) continue;
      const auto* work = body;
      lock.unlock();
      (*work)(slot);
      lock.lock();
      if (--pending == 0) done.notify_one();
    }
  }
};

ThreadPool& ThreadPool::shared() {
  static auto* pool = new ThreadPool;
  return *pool;
}

ThreadPool::ThreadPool() : state_(new State) {}

void ThreadPool::run(int workers, const std::function<void(int)>& body) {
  State& s = *state_;
  std::lock_guard job_lock(s.job_mutex);
  if (workers > 1) {
    std::lock_guard lock(s.mutex);
    while (s.threads < workers - 1) {
      std::thread([&s, slot = ++s.threads] { s.serve(slot); }).detach();
    }
    s.body = &body;
    s.workers = workers;
    s.pending = workers - 1;
    ++s.job;
    s.wake.notify_all();
  }
  body(0);
  std::unique_lock lock(s.mutex);
  s.done.wait(lock, [&] { return s.pending == 0; });
}

int frame_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 9u)) - 1; }

}  // namespace sonobrix
