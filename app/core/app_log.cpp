/*
 * Routes each diagnostic line to a replaceable sink held in one function-local static, or, while
 * that sink is empty, to standard output, flushed after each line.
 */
#include "core/app_log.h"

#include <cstdio>
#include <utility>

namespace tarnwick {

namespace {

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void appLog(const QString& line) {
  if (const LogSink& sink = currentSink()) {
    sink(line);
    return;
  }
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

LogSink setLogSink(LogSink sink) {
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace tarnwick
