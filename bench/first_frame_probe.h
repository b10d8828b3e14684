#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "proc_status.h"
#include "timing_record.h"

namespace tarnwick::bench {

/// Watches a window for its first paint. When the event loop comes back from that
/// frame (painted and flushed), it notes the time; half a second later, once the start
/// has settled, it prints "FRAME_NS RSS_KIB ANON_KIB" (CLOCK_MONOTONIC, the same clock as
/// the parent's) and ends the program.
class FirstFrameProbe : public QObject {
 public:
  explicit FirstFrameProbe(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && frameNs_ == 0) {
      frameNs_ = -1;
      QTimer::singleShot(0, this, [this] {
        frameNs_ = monotonicNs();
        QTimer::singleShot(500, this, &FirstFrameProbe::report);
      });
    }
    return false;
  }

 private:
  void report() {
    std::printf("%lld %ld %ld\n", static_cast<long long>(frameNs_), statusKiB("self", "VmRSS:"),
                statusKiB("self", "RssAnon:"));
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }

  std::int64_t frameNs_ = 0;
};

}  // namespace tarnwick::bench
