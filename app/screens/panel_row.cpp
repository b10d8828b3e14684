/*
 * Paints a clickable panel row by hand. Hover, press or focus draw a tinted rounded background,
 * and focus also adds an outline. Then it draws an icon glyph from the icon font and a text elided
 * to fit. Hover is tracked in the row's own flag, set and cleared by the enter and leave events.
 * The colour is the one given at construction, or the palette's text colour when none is given.
 */
#include "screens/panel_row.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "core/theme/icon_font.h"

namespace tarnwick {

namespace {

// The height is fixed; the width follows the layout, because the size policy is horizontally
// expanding.
constexpr int kHeight = 44;
constexpr int kIconSize = 22;
constexpr int kTextSize = 14;
constexpr int kPadding = 12;
constexpr int kGap = 14;
constexpr int kRadius = 10;

}  // namespace

PanelRow::PanelRow(char16_t icon, std::optional<QColor> color, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), color_(std::move(color)) {
  QFont text = font();
  text.setPixelSize(kTextSize);
  setFont(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Example: a text 100 pixels wide gives 12 + 22 + 14 + 100 + 12 = 160 by 44.
QSize PanelRow::sizeHint() const {
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  return {kPadding + kIconSize + kGap + textWidth + kPadding, kHeight};
}

QColor PanelRow::foreground() const {
  return color_.value_or(palette().color(QPalette::WindowText));
}

void PanelRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = foreground();
  // The tint is the row's own colour at 16 % alpha while pressed and 8 % otherwise; focus also
  // strokes a 1.5-pixel outline.
  if (hovered_ || isDown() || hasFocus()) {
    QColor tint = color;
    tint.setAlphaF(isDown() ? 0.16f : 0.08f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, tint);
    if (hasFocus()) {
      painter.setPen(QPen(color, 1.5));
      painter.drawPath(shape);
    }
  }
  painter.setPen(color);
  const QRect iconBox(kPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
  painter.setFont(iconFont(kIconSize));
  painter.drawText(iconBox, Qt::AlignCenter, QString(QChar(icon_)));
  painter.setFont(font());
  // `iconBox.right()` is 12 + 22 − 1 = 33, so the text starts at x 47 and stops 12 pixels before
  // the right edge.
  const QRect textBox = rect().adjusted(iconBox.right() + kGap, 0, -kPadding, 0);
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

// `hovered_` is the flag `paintEvent` checks, so the row repaints on entering and on leaving.
void PanelRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PanelRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tarnwick
