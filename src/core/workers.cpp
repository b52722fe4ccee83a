#include "core/workers.h"

#include <QMetaObject>
#include <QPointer>
#include <list>
#include <mutex>
#include <thread>

#include "core/logging.h"

namespace sonobrix {
namespace {

struct Registry {
  std::mutex mutex;
  std::list<std::thread> threads;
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
  ++r.running;
  r.threads.emplace_back([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      // A worker's own handlers report its failures; this only keeps the process alive.
      log_record(LogLevel::Error, QStringLiteral("worker ended with an error: ") + QString::fromUtf8(e.what()));
    }
    Registry& reg = registry();
    std::lock_guard done(reg.mutex);
    --reg.running;
  });
}

void wait_for_workers() {
  for (;;) {
    std::list<std::thread> batch;
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      if (r.threads.empty()) return;
      batch.swap(r.threads);
    }
    // Workers may start further workers while we wait; loop until none is left.
    for (std::thread& t : batch) t.join();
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
