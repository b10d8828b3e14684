/*
 * Small building blocks shared by the screens: font and colour helpers, a glyph label, a
 * Return-key filter for buttons, a column that grows to fit its wrapped content, a time label with
 * fixed-width digits, an eliding label, and a spinner driven by a looping animation. Each label
 * widget stores its text, draws it itself in `paintEvent`, and repaints only when `setText` gets a
 * different text.
 */
#include "screens/screen_kit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "core/theme/icon_font.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// Takes every Return or Enter press on its button, even when the button is disabled, so the key
// never reaches other widgets. `animateClick` shows the pressed look before clicking.
class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* button = static_cast<QAbstractButton*>(watched);
    if (button->isEnabled()) button->animateClick();
    return true;
  }
};

}  // namespace

// `weight` uses the 100–900 scale of `QFont::Weight`, so 600 is DemiBold.
QFont uiFont(int pixelSize, int weight) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// `HexArgb` keeps the alpha, so a half-transparent colour stays half-transparent.
void setTextColor(QWidget& widget, QColor color) {
  const QString sheet = u"color: "_s + color.name(QColor::HexArgb) + u";"_s;
  // Setting a sheet restyles and repaints the widget even when nothing changed.
  if (widget.styleSheet() != sheet) widget.setStyleSheet(sheet);
}

QLabel* glyphLabel(char16_t glyph, int pixelSize, QColor color, QWidget* parent) {
  auto* label = new QLabel(QString(QChar(glyph)), parent);
  label->setFont(iconFont(pixelSize));
  label->setAlignment(Qt::AlignCenter);
  setTextColor(*label, color);
  return label;
}

// The filter is parented to the button, so it is deleted together with the button.
void pressOnReturn(QAbstractButton& button) {
  button.installEventFilter(new ReturnPresses(&button));
}

// Only layouts with height-for-width (wrapped texts) need this. Example: content that needs 900
// pixels at width 300 gets a minimum height of 900, so the scroll area scrolls. Setting the height
// only when it changes avoids a needless relayout.
void ScrollColumn::fit() {
  if (layout() == nullptr || !layout()->hasHeightForWidth()) return;
  const int needed = layout()->totalHeightForWidth(width());
  if (needed != minimumHeight()) setMinimumHeight(needed);
}

// A new width changes the height that wrapped texts need.
void ScrollColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

QScrollArea* scrollAreaAround(ScrollColumn* column, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Resizable, so the column tracks the viewport's width; with no horizontal bar, texts wrap to
  // that width.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(column);
  scroll->viewport()->setAutoFillBackground(false);
  column->setAutoFillBackground(false);
  return scroll;
}

DurationLabel::DurationLabel(QWidget* parent) : QWidget(parent) {
  setFont(uiFont(16, 600));
}

// When the length is the same, the digits keep the same cell widths and a repaint is enough. A
// length change, e.g. "99:59:59" to "100:00:00", also asks the layout for a new size.
void DurationLabel::setText(const QString& text) {
  if (text == text_) return;
  const bool wider = text.size() != text_.size();
  text_ = text;
  setAccessibleName(text);
  if (wider) updateGeometry();
  update();
}

// The widest of the ten digits; each digit is centred in a cell this wide.
int DurationLabel::cellWidth() const {
  int widest = 0;
  for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1)) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(digit));
  }
  return widest;
}

// Example: "01:02:03" is six digit cells plus two colon advances.
QSize DurationLabel::sizeHint() const {
  int width = 0;
  for (const QChar c : text_)
    width += c.isDigit() ? cellWidth() : fontMetrics().horizontalAdvance(c);
  return {width, fontMetrics().height()};
}

void DurationLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const int cell = cellWidth();
  // Centres the text; when the widget is narrower than `sizeHint`, `x` becomes negative and the
  // text overflows evenly on both sides.
  qreal x = (width() - sizeHint().width()) / 2.0;
  for (const QChar c : text_) {
    const int advance = c.isDigit() ? cell : fontMetrics().horizontalAdvance(c);
    painter.drawText(QRectF(x, 0, advance, height()), Qt::AlignCenter, QString(c));
    x += advance;
  }
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

// The width of one ellipsis, so layouts can shrink the label that far.
QSize ElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(u"…"_s), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  // Right-aligned, so a shortened value keeps to the right edge of its space.
  painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, shownText());
}

// The animation runs from 0 to 1 every 1200 ms and repeats forever, repainting on each value.
ProgressSpinner::ProgressSpinner(QColor color, int diameter, int strokeWidth, QWidget* parent)
    : QWidget(parent), color_(color), diameter_(diameter), strokeWidth_(strokeWidth) {
  setFixedSize(diameter, diameter);
  turn_.setStartValue(0.0);
  turn_.setEndValue(1.0);
  turn_.setDuration(1200);
  turn_.setLoopCount(-1);
  connect(&turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize ProgressSpinner::sizeHint() const {
  return {diameter_, diameter_};
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, strokeWidth_);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The inset of half the stroke width keeps the pen inside the widget.
  const qreal inset = strokeWidth_ / 2.0;
  const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Qt counts sixteenths of a degree, anticlockwise; negative turns clockwise.
  const int start = static_cast<int>(-turn_.currentValue().toReal() * 360 * 16) + 90 * 16;
  painter.drawArc(ring, start, -270 * 16);
}

// The animation runs only while the spinner is visible: `showEvent` starts it and `hideEvent`
// stops it.
void ProgressSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_.stop();
}

}  // namespace tarnwick
