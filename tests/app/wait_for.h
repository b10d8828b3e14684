#pragma once

#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace test {

namespace detail {

struct Outcome {
  bool done = false;
  std::exception_ptr error;
  QEventLoop loop;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T>* value, Outcome* outcome) {
  try {
    value->emplace(co_await task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
  outcome->loop.quit();
}

inline QCoro::Task<void> settle(QCoro::Task<void> task, Outcome* outcome) {
  try {
    co_await task;
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
  outcome->loop.quit();
}

}  // namespace detail

/// Runs the event loop until `task` ends, then gives its result or rethrows its error.
/// QCoro::waitFor of the packaged QCoro never returns when the task throws.
template <typename T>
T waitFor(QCoro::Task<T> task) {
  detail::Outcome outcome;
  if constexpr (std::is_void_v<T>) {
    detail::settle(std::move(task), &outcome);
    if (!outcome.done) outcome.loop.exec();
    if (outcome.error) std::rethrow_exception(outcome.error);
  } else {
    std::optional<T> value;
    detail::settle(std::move(task), &value, &outcome);
    if (!outcome.done) outcome.loop.exec();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*value);
  }
}

}  // namespace test
