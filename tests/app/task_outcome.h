#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>

#include "core/errors.h"

namespace detail {

// QCoro::waitFor cannot carry a failure out of its nested loop, so it is caught here.
template <typename T>
QCoro::Task<QString> failureTextOf(QCoro::Task<T>& task) {
  try {
    co_await task;
  } catch (const std::exception& error) {
    co_return tarnwick::textFormOf(error);
  }
  co_return QStringLiteral("(no failure)");
}

}  // namespace detail

/// Runs the event loop until `task` ends and gives the text form of its failure, or
/// "(no failure)" when it completed.
template <typename T>
QString failureOf(QCoro::Task<T>& task) {
  return QCoro::waitFor(detail::failureTextOf(task));
}
