/*
 * Draws a three-quarter arc that a looping animation turns once a second, repainting on each step.
 * The animation starts when the widget is shown and stops when it is hidden.
 */
#include "screens/busy_spinner.h"

#include <QPainter>
#include <QPen>

namespace tarnwick {

namespace {

constexpr int kTurnMs = 1000;
constexpr qreal kStrokeWidth = 2.0;
/// The arc covers three quarters of the circle; Qt counts angles in 1/16 degree.
constexpr int kArcSpan = 270 * 16;

}  // namespace

BusySpinner::BusySpinner(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), color_(color) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_.setStartValue(0);
  turn_.setEndValue(360 * 16);
  turn_.setDuration(kTurnMs);
  turn_.setLoopCount(-1);
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color_, kStrokeWidth, Qt::SolidLine, Qt::RoundCap));
  // Half the pen width is trimmed from each side so the stroke stays inside the widget.
  const qreal inset = kStrokeWidth / 2;
  const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // The angle is negated because Qt turns anticlockwise for positive angles, so the arc turns
  // clockwise.
  painter.drawArc(circle, -turn_.currentValue().toInt(), kArcSpan);
}

void BusySpinner::showEvent(QShowEvent* event) {
  turn_.start();
  QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

}  // namespace tarnwick
