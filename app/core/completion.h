#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

/// A one-shot outcome that coroutines wait for. The first `settle` wins and later ones
/// are dropped. Waiters resume in a later turn of the event loop, in the order they
/// began to wait, so whoever settles never runs a waiter's code on its own stack.
/// Keep it in a shared_ptr that each waiter holds while it waits.
template <typename T>
class Completion {
 public:
  bool isSettled() const { return outcome_.has_value(); }

  void settle(T outcome) {
    if (outcome_) return;
    outcome_ = std::move(outcome);
    for (std::coroutine_handle<> waiter : std::exchange(waiters_, {})) resumeLater(waiter);
  }

  auto operator co_await() {
    struct Awaiter {
      Completion& completion;
      bool await_ready() const noexcept { return completion.isSettled(); }
      void await_suspend(std::coroutine_handle<> waiter) { completion.waiters_.push_back(waiter); }
      T await_resume() const { return *completion.outcome_; }
    };
    return Awaiter{*this};
  }

 private:
  static void resumeLater(std::coroutine_handle<> waiter) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }

  std::optional<T> outcome_;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace tarnwick
