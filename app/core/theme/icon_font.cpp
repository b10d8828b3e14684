#include "core/theme/icon_font.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

const QString kFamily = u"Material Icons"_s;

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

}  // namespace tarnwick
