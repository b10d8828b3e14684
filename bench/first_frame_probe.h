#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

#include "timing_record.h"

namespace tarnwick::bench {

/// The line of /proc/self/status named `key` ("VmRSS:"), in KiB; -1 when missing.
inline long ownStatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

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
    std::printf("%lld %ld %ld\n", static_cast<long long>(frameNs_), ownStatusKiB("VmRSS:"),
                ownStatusKiB("RssAnon:"));
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }

  std::int64_t frameNs_ = 0;
};

}  // namespace tarnwick::bench
