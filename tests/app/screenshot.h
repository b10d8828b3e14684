#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace test {

/// Where the widget tests leave their screenshots: screenshots/ beside the test program.
inline QString screenshotPath(const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.mkpath(QStringLiteral("screenshots"));
  return dir.filePath(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
}

/// Lays out what changed since the last turn of the event loop, as the next frame would.
/// One pass is not always enough: a label whose height follows its width, inside a
/// scroll area, is laid out again once the area has sized its content.
inline void settleLayout() {
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

/// Saves what `widget` shows as screenshots/NAME.png, for a look by eye; at another
/// device pixel ratio (QT_SCALE_FACTOR=2) the name ends in "@2x".
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  settleLayout();
  const qreal ratio = widget.devicePixelRatioF();
  const QString suffix = ratio == 1 ? QString() : u'@' + QString::number(ratio) + u'x';
  return widget.grab().save(screenshotPath(name + suffix));
}

/// What the user sees: `window` with `dialog` (which covers it) drawn over it.
inline QImage shotOf(QWidget& window, QWidget& dialog) {
  QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, dialog.grab());
  return image;
}

/// Several shots side by side, so that one file shows the languages together.
inline QImage sideBySide(const QList<QImage>& shots) {
  int width = 0;
  int height = 0;
  for (const QImage& shot : shots) {
    width += shot.width();
    height = std::max(height, shot.height());
  }
  QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::gray);
  QPainter painter(&sheet);
  int x = 0;
  for (const QImage& shot : shots) {
    painter.drawImage(x, 0, shot);
    x += shot.width();
  }
  return sheet;
}

}  // namespace test
