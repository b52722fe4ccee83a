// Threads for work that is split over the cores. They are started when first needed and kept for
// the rest of the program's run, waiting for the next job: no thread starts or ends per job.
#pragma once

#include <functional>

namespace sonobrix {

class ThreadPool {
 public:
  // The process's pool. Never destroyed: its threads wait for work until the process ends.
  static ThreadPool& shared();

  ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs body(0) on the calling thread and body(1) to body(workers - 1) on pool threads, all at
  // once, and returns when every call has returned. Starts the threads the pool lacks. Jobs run
  // one at a time: a second caller waits. `body` must not throw.
  void run(int workers, const std::function<void(int slot)>& body);

 private:
  struct State;
  State* state_;  // never freed: detached threads use it
};

// Threads of a job that uses the machine: one per core, one core left for the window.
int frame_threads();

}  // namespace sonobrix
