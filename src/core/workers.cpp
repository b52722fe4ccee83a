#include "core/workers.h"

#include <QMetaObject>
#include <QPointer>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/logging.h"

namespace sonobrix {
namespace {

struct Worker {
  std::thread thread;
  std::shared_ptr<bool> finished;  // guarded by the registry's mutex
};

struct Registry {
  std::mutex mutex;
  std::list<Worker> threads;
  int running = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void start_worker(std::function<void()> work) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A finished thread keeps its stack until it is joined; short workers (one per slider run of the
  // preview) would otherwise pile up over a long session. Those marked finished are past their
  // last use of the mutex, so joining them here returns at once.
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if (*it->finished) {
      it->thread.join();
      it = r.threads.erase(it);
    } else {
      ++it;
    }
  }
  ++r.running;
  auto finished = std::make_shared<bool>(false);
  r.threads.push_back({std::thread([work = std::move(work), finished] {
                         try {
                           work();
                         } catch (const std::exception& e) {
                           // A worker's own handlers report its failures; this only keeps the process alive.
                           log_record(LogLevel::Error, QStringLiteral("worker ended with an error: ") +
                                                           QString::fromUtf8(e.what()));
                         }
                         Registry& reg = registry();
                         std::lock_guard done(reg.mutex);
                         --reg.running;
                         *finished = true;
                       }),
                       finished});
}

void wait_for_workers() {
  for (;;) {
    std::list<Worker> batch;
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      if (r.threads.empty()) return;
      batch.swap(r.threads);
    }
    // Workers may start further workers while we wait; loop until none is left.
    for (Worker& w : batch) w.thread.join();
  }
}

int running_workers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.running;
}

void post_to_ui(QObject* context, std::function<void()> step) {
  if (!context) return;
  QMetaObject::invokeMethod(context, std::move(step), Qt::QueuedConnection);
}

}  // namespace sonobrix
