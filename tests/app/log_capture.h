#pragma once

#include <QStringList>
#include <functional>

#include "core/app_log.h"

/// Collects the app's log lines while it lives, instead of printing them.
class LogCapture {
 public:
  LogCapture()
      : previous_(tarnwick::setLogSink([this](const QString& line) {
          lines << line;
          if (onLine) onLine(line);
        })) {}
  ~LogCapture() { tarnwick::setLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The lines that begin with `prefix`.
  QStringList startingWith(const QString& prefix) const {
    QStringList matching;
    for (const QString& line : lines) {
      if (line.startsWith(prefix)) matching << line;
    }
    return matching;
  }

  QStringList lines;
  /// Called with each line as it is written, for a look at the state of that moment.
  std::function<void(const QString& line)> onLine;

 private:
  tarnwick::LogSink previous_;
};
