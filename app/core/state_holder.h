#pragma once

#include <QObject>
#include <utility>

namespace tarnwick {

/// The change signal of an observable state holder. It lives apart from the typed
/// holder below because moc cannot give a class template signals of its own.
class StateNotifier : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  /// The state was assigned; watchers read the new value from the holder.
  void stateChanged();
};

/// A value the screens watch. Every assignment tells the watchers, even of an equal
/// value: they redraw from the value, and a holder that compared would need T to.
template <typename T>
class StateHolder : public StateNotifier {
 public:
  explicit StateHolder(T initial, QObject* parent = nullptr)
      : StateNotifier(parent), state_(std::move(initial)) {}

  const T& state() const { return state_; }

 protected:
  void setState(T state) {
    state_ = std::move(state);
    emit stateChanged();
  }

 private:
  T state_;
};

}  // namespace tarnwick
