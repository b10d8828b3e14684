#include "core/theme/icon_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

const QString kFamily = u"Material Icons"_s;

/// Draws one glyph of the icon font filling the requested square.
class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(char16_t codePoint, std::optional<QColor> color)
      : codePoint_(codePoint), color_(std::move(color)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor color = color_.value_or(QGuiApplication::palette().color(QPalette::Text));
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.38f);
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(iconFont(std::min(rect.width(), rect.height())));
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignCenter, QString(QChar(codePoint_)));
    painter->restore();
  }

  // QIcon asks for the device pixels it needs and sets the pixel ratio itself.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new GlyphIconEngine(codePoint_, color_); }

 private:
  char16_t codePoint_;
  std::optional<QColor> color_;
};

}  // namespace

bool loadIconFont() {
  const int id = QFontDatabase::addApplicationFont(u":/fonts/MaterialIcons-Regular.ttf"_s);
  return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(kFamily);
}

QFont iconFont(int pixelSize) {
  QFont font(kFamily);
  font.setPixelSize(pixelSize);
  // Never substitute another font: it would draw the code point as a box or a letter.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

QIcon glyphIcon(char16_t codePoint, std::optional<QColor> color) {
  return QIcon(new GlyphIconEngine(codePoint, std::move(color)));
}

}  // namespace tarnwick
