/*
 * Overlays a still picture on its parent and animates its opacity from 1 to 0, repainting at each
 * step, then deletes itself when the animation finishes.
 */
#include "core/theme/cross_fade.h"

#include <QPainter>
#include <QVariantAnimation>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

CrossFade::CrossFade(QPixmap before, std::chrono::milliseconds duration, QWidget* parent)
    : QWidget(parent), before_(std::move(before)) {
  setObjectName(u"themeCrossFade"_s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(parent->rect());
  // Raised above its siblings, so the picture hides the restyled widgets beneath it.
  raise();
  show();

  auto* fade = new QVariantAnimation(this);
  fade->setDuration(static_cast<int>(duration.count()));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toReal();
    update();
  });
  // The animation is a child of this widget, so this deletion also disposes of the animation.
  connect(fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
  fade->start();
}

void CrossFade::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity_);
  painter.drawPixmap(rect(), before_);
}

}  // namespace tarnwick
