// Worker threads that the process waits for at exit, and the hand-over of steps to the UI thread.
#pragma once

#include <QObject>
#include <functional>

namespace sonobrix {

// Starts `work` on a new thread. The process waits for every started worker after the event
// loop has ended (wait_for_workers), as a batch must never be cut off half-way.
void start_worker(std::function<void()> work);

// Joins every worker started so far; returns when none is running.
void wait_for_workers();

// Number of workers still running (for tests).
int running_workers();

// Hands `step` to `context`'s thread through its event queue. Steps posted from one thread run in
// the order posted; a step for a destroyed context, or posted after the event loop has ended, is
// dropped.
void post_to_ui(QObject* context, std::function<void()> step);

}  // namespace sonobrix
