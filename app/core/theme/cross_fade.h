#pragma once

#include <QPixmap>
#include <QWidget>
#include <chrono>

namespace tarnwick {

/// A picture of how `parent` looked, laid over it and faded out, so that a change of
/// theme underneath appears as a smooth blend. It removes itself when the fade ends and
/// lets every mouse event through meanwhile.
class CrossFade : public QWidget {
  Q_OBJECT

 public:
  /// Starts fading `before` (a grab of `parent`) out over `duration`.
  CrossFade(QPixmap before, std::chrono::milliseconds duration, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap before_;
  qreal opacity_ = 1.0;
};

}  // namespace tarnwick
