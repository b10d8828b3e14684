#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace tarnwick {

/// Writes a failure that nobody waited for to the app's log of unhandled errors.
void reportUnhandledError(const std::exception_ptr& error);

namespace detail {

template <typename T>
QCoro::Task<void> reportFailureOf(QCoro::Task<T> task) {
  try {
    co_await task;
  } catch (...) {
    reportUnhandledError(std::current_exception());
  }
}

}  // namespace detail

/// Starts `task` and lets it run on its own. A task keeps its failure until someone
/// awaits it, so one that nobody awaits would lose it without a trace; this one reports
/// it instead. Use it wherever a task is started and not awaited.
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
  detail::reportFailureOf(std::move(task));
}

}  // namespace tarnwick
